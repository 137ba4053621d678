#include "base/error.h"

#include <string.h>

namespace zarvo {

Error Error::fromErrno(std::string what, int errorNumber) {
  // strerrordesc_np, unlike strerror, is safe from any thread.
  const char* description = ::strerrordesc_np(errorNumber);
  return Error(std::move(what), description != nullptr ? description : "error " + std::to_string(errorNumber),
               errorNumber);
}

}  // namespace zarvo
