// `JSONObject`: a JSON object for `NSJSONSerialization` with the kinds of member a
// manifest has (a whole number, an array of strings), each held as the plain value it
// is. An array of many strings keeps each string where it was made, moved in, and the
// encoding reads the lists as they are: nothing is built between them and the text, where
// a nlohmann/json document wraps every element in a node of its own first. Its text is
// the one nlohmann/json writes for the same object, members in the order of their names.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo {

class JSONObject {
 public:
  using Member = std::variant<std::int64_t, std::vector<std::string>>;

  // Sets the member `name`, in place of any of that name.
  void set(std::string name, Member value) { members_.insert_or_assign(std::move(name), std::move(value)); }

  const std::map<std::string, Member>& members() const { return members_; }

 private:
  std::map<std::string, Member> members_;
};

}  // namespace zarvo
