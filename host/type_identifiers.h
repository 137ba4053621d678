// `TypeIdentifiers`: a provider's registered type identifiers, in order, as one list
// that never changes once made and that any number of providers share: a share of many
// items of one type holds the type's identifier once, not once per item.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zarvo {

class TypeIdentifiers {
 public:
  TypeIdentifiers() = default;
  // Implicit: a list of identifiers is what it stands for.
  TypeIdentifiers(std::vector<std::string> identifiers)
      : identifiers_(identifiers.empty() ? nullptr
                                         : std::make_shared<const std::vector<std::string>>(std::move(identifiers))) {}
  TypeIdentifiers(std::initializer_list<std::string> identifiers)
      : TypeIdentifiers(std::vector<std::string>(identifiers)) {}

  const std::vector<std::string>& list() const { return identifiers_ ? *identifiers_ : none(); }
  auto begin() const { return list().begin(); }
  auto end() const { return list().end(); }
  std::size_t size() const { return list().size(); }
  bool empty() const { return list().empty(); }
  const std::string& operator[](std::size_t index) const { return list()[index]; }

  friend bool operator==(const TypeIdentifiers& a, const TypeIdentifiers& b) { return a.list() == b.list(); }

 private:
  static const std::vector<std::string>& none() {
    static const std::vector<std::string> empty;
    return empty;
  }

  std::shared_ptr<const std::vector<std::string>> identifiers_;
};

}  // namespace zarvo
