// The root of the stand-in object model, and the small value classes that the host
// hands over: errors and attributed strings.
//
// Hosts hand the extension objects whose class is known only at run time (an input
// item list may hold something that is not an extension item), so those objects
// share the polymorphic root `NSObject` and are told apart by dynamic casts.
#pragma once

#include <string>
#include <utility>

namespace zarvo {

class NSObject {
 public:
  virtual ~NSObject() = default;
};

// An error that the host passes beside a delivery. The extension never reads it; it
// exists so that a host can pass one and tests can show that it is ignored.
struct NSError {
  std::string domain;
  long code = 0;
};

// Text with attributes. The stand-in carries no attributes: only the plain string is
// ever read.
class NSAttributedString {
 public:
  explicit NSAttributedString(std::string string) : string_(std::move(string)) {}

  // The characters without attributes.
  const std::string& string() const { return string_; }

 private:
  std::string string_;
};

}  // namespace zarvo
