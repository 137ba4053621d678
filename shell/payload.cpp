#include "shell/payload.h"

namespace zarvo {

std::ostream& operator<<(std::ostream& out, const Payload& payload) {
  switch (payload.kind()) {
    case Payload::Kind::file: return out << "file(\"" << payload.string() << "\")";
    case Payload::Kind::text: return out << "text(\"" << payload.string() << "\")";
    case Payload::Kind::link: return out << "link(\"" << payload.string() << "\")";
  }
  return out;
}

}  // namespace zarvo
