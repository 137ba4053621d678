// `Payload`: one collected item of a share, a file path, a text or a link.
#pragma once

#include <ostream>
#include <string>
#include <utility>

namespace zarvo {

class Payload {
 public:
  // Declared in this order: file, text, link.
  enum class Kind { file, text, link };

  // A filesystem path: of a URL that the host delivered, or of a stored file.
  static Payload file(std::string path) { return Payload(Kind::file, std::move(path)); }
  // Text as delivered, unchanged and possibly empty.
  static Payload text(std::string text) { return Payload(Kind::text, std::move(text)); }
  // The absolute string of a URL that is not a file URL.
  static Payload link(std::string absoluteString) { return Payload(Kind::link, std::move(absoluteString)); }

  Kind kind() const { return kind_; }
  const std::string& string() const& { return string_; }
  std::string&& string() && { return std::move(string_); }

  friend bool operator==(const Payload&, const Payload&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Payload& payload);

 private:
  Payload(Kind kind, std::string string) : kind_(kind), string_(std::move(string)) {}

  Kind kind_;
  std::string string_;
};

}  // namespace zarvo
