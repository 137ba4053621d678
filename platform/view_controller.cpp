#include "platform/view_controller.h"

#include <stdexcept>

namespace zarvo {

std::optional<std::string> NSCoder::decodeStringForKey(const std::string& key) const {
  auto found = values_.find(key);
  if (found == values_.end()) return std::nullopt;
  return found->second;
}

void NSViewController::loadView() {
  throw std::runtime_error("no interface file named \"" + nibName_.value_or("(class name)") +
                           "\": the Linux layer loads no interface files");
}

std::optional<NSViewController::Decoded> NSViewController::decodeWithCoder(const NSCoder& coder) {
  if (coder.damaged()) return std::nullopt;
  Decoded decoded;
  decoded.nibName = coder.decodeStringForKey("NSNibName");
  if (coder.decodeStringForKey("NSNibBundlePath")) decoded.bundle = std::make_shared<NSBundle>();
  return decoded;
}

}  // namespace zarvo
