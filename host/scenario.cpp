#include "host/scenario.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <initializer_list>
#include <limits>
#include <set>
#include <vector>

#include "base/base64.h"
#include "base/displayed.h"

namespace zarvo {
namespace {

using nlohmann::json;

// Thrown inside this file only, to unwind to `parseScenario` with the offending member.
struct FormError {
  std::string member;
  std::string problem;
};

[[noreturn]] void fail(const std::string& member, const std::string& problem) { throw FormError{member, problem}; }

std::string memberPath(const std::string& parent, const std::string& name) {
  return parent.empty() ? name : parent + "." + name;
}

std::string elementPath(const std::string& parent, std::size_t index) {
  return parent + "[" + std::to_string(index) + "]";
}

void requireObject(const json& value, const std::string& path, std::initializer_list<const char*> allowed) {
  if (!value.is_object()) fail(path.empty() ? "the scenario" : path, "must be an object");
  for (const auto& [name, member] : value.items()) {
    bool known = false;
    for (const char* candidate : allowed) known = known || name == candidate;
    // Quoted as JSON, so that a name holding a line break or a quote stays one line.
    if (!known) fail(memberPath(path, json(name).dump()), "is not a known member");
  }
}

bool readBool(const json& value, const std::string& path) {
  if (!value.is_boolean()) fail(path, "must be true or false");
  return value.get<bool>();
}

std::string readString(const json& value, const std::string& path) {
  if (!value.is_string()) fail(path, "must be a string");
  return value.get<std::string>();
}

std::int64_t readCount(const json& value, const std::string& path, std::int64_t maximum) {
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 || value.get<std::int64_t>() > maximum) {
    fail(path, "must be an integer from 0 to " + std::to_string(maximum));
  }
  return value.get<std::int64_t>();
}

Data readBytes(const json& value, const std::string& path) {
  requireObject(value, path, {"text", "base64"});
  if (value.size() != 1) fail(path, "must have exactly one of \"text\" or \"base64\"");
  if (value.contains("text")) return Data::fromString(readString(value["text"], memberPath(path, "text")));
  std::optional<std::string> bytes = decodeBase64(readString(value["base64"], memberPath(path, "base64")));
  if (!bytes) fail(memberPath(path, "base64"), "is not valid base64");
  return Data::fromString(std::move(*bytes));
}

std::optional<LoadedItem> readItem(const json& value, const std::string& path) {
  if (value.is_null()) return std::nullopt;
  requireObject(value, path, {"url", "string", "attributedString", "data", "other"});
  if (value.size() != 1)
    fail(path, "must have exactly one of \"url\", \"string\", \"attributedString\", \"data\", \"other\"");
  if (value.contains("url")) {
    std::string string = readString(value["url"], memberPath(path, "url"));
    std::optional<URL> url = URL::fromString(string);
    if (!url) fail(memberPath(path, "url"), "is not a URL");
    return LoadedItem(std::move(*url));
  }
  if (value.contains("string")) return LoadedItem(readString(value["string"], memberPath(path, "string")));
  if (value.contains("attributedString")) {
    return LoadedItem(NSAttributedString(readString(value["attributedString"], memberPath(path, "attributedString"))));
  }
  if (value.contains("data")) return LoadedItem(readBytes(value["data"], memberPath(path, "data")));
  if (!readBool(value["other"], memberPath(path, "other"))) fail(memberPath(path, "other"), "must be true");
  return LoadedItem(OtherItem{"NSDate"});
}

ProviderScript readProvider(const json& value, const std::string& path) {
  requireObject(value, path, {"types", "item", "data", "error", "delayMs", "sync", "withhold"});
  ProviderScript provider;
  if (value.contains("types")) {
    const json& types = value["types"];
    std::string typesPath = memberPath(path, "types");
    if (!types.is_array()) fail(typesPath, "must be an array of strings");
    std::vector<std::string> identifiers;
    for (std::size_t i = 0; i < types.size(); ++i)
      identifiers.push_back(readString(types[i], elementPath(typesPath, i)));
    provider.types = std::move(identifiers);
  }
  if (value.contains("item")) provider.item = readItem(value["item"], memberPath(path, "item"));
  if (value.contains("data") && !value["data"].is_null())
    provider.data = readBytes(value["data"], memberPath(path, "data"));
  if (value.contains("error")) provider.error = readBool(value["error"], memberPath(path, "error"));
  if (value.contains("delayMs")) {
    provider.delay = std::chrono::milliseconds(readCount(value["delayMs"], memberPath(path, "delayMs"), 86'400'000));
  }
  if (value.contains("sync")) provider.synchronous = readBool(value["sync"], memberPath(path, "sync"));
  if (value.contains("withhold")) provider.withhold = readBool(value["withhold"], memberPath(path, "withhold"));
  return provider;
}

ItemScript readInputItem(const json& value, const std::string& path) {
  requireObject(value, path, {"attributedContentText", "attachments", "foreign"});
  ItemScript item;
  if (value.contains("foreign")) {
    if (!readBool(value["foreign"], memberPath(path, "foreign"))) fail(memberPath(path, "foreign"), "must be true");
    if (value.size() != 1) fail(path, "a foreign element has no other members");
    item.foreign = true;
    return item;
  }
  if (value.contains("attributedContentText")) {
    item.attributedContentText = readString(value["attributedContentText"], memberPath(path, "attributedContentText"));
  }
  if (value.contains("attachments")) {
    const json& attachments = value["attachments"];
    std::string attachmentsPath = memberPath(path, "attachments");
    if (!attachments.is_array()) fail(attachmentsPath, "must be an array of providers");
    item.attachments.emplace();
    for (std::size_t i = 0; i < attachments.size(); ++i) {
      item.attachments->push_back(readProvider(attachments[i], elementPath(attachmentsPath, i)));
    }
  }
  return item;
}

// Refuses a member given twice in one object while the text is parsed: a JSON reader
// keeps only the last, so a scenario would silently lose the first.
class DuplicateMemberCheck {
 public:
  bool operator()(int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start: frames_.push_back({.object = true}); break;
      case json::parse_event_t::array_start: frames_.push_back({.object = false}); break;
      case json::parse_event_t::key: {
        Frame& frame = frames_.back();
        frame.key = parsed.get<std::string>();
        if (!frame.keys.insert(frame.key).second) fail(path(), "is given more than once");
        break;
      }
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        frames_.pop_back();
        elementDone();
        break;
      case json::parse_event_t::value: elementDone(); break;
    }
    return true;
  }

 private:
  struct Frame {
    bool object;
    std::string key{};
    std::set<std::string> keys{};
    std::size_t index = 0;
  };

  void elementDone() {
    if (!frames_.empty() && !frames_.back().object) ++frames_.back().index;
  }

  // The path of the member being read, as the other errors name members.
  std::string path() const {
    std::string path;
    for (const Frame& frame : frames_) {
      if (!frame.object) {
        path = elementPath(path, frame.index);
        continue;
      }
      bool plain = !frame.key.empty();
      for (char c : frame.key) plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_');
      path = memberPath(path, plain ? frame.key : json(frame.key).dump());
    }
    return path;
  }

  std::vector<Frame> frames_;
};

Scenario readScenario(const json& root) {
  requireObject(root, "", {"context", "inputItems", "hostOpens", "workspaceOpens", "contextGone", "appearances"});
  Scenario scenario;
  HostScript& host = scenario.host;
  if (root.contains("context")) host.context = readBool(root["context"], "context");
  if (root.contains("inputItems") && !root["inputItems"].is_null()) {
    const json& items = root["inputItems"];
    if (!items.is_array()) fail("inputItems", "must be an array of items or null");
    host.inputItems.emplace();
    for (std::size_t i = 0; i < items.size(); ++i)
      host.inputItems->push_back(readInputItem(items[i], elementPath("inputItems", i)));
  }
  if (root.contains("hostOpens")) {
    const json& opens = root["hostOpens"];
    if (opens.is_boolean()) {
      host.hostOpens = opens.get<bool>() ? HostOpens::opened : HostOpens::notOpened;
    } else if (opens == "never") {
      host.hostOpens = HostOpens::never;
    } else {
      fail("hostOpens", "must be true, false or \"never\"");
    }
  }
  if (root.contains("workspaceOpens")) scenario.workspaceOpens = readBool(root["workspaceOpens"], "workspaceOpens");
  if (root.contains("contextGone")) {
    const json& gone = root["contextGone"];
    if (gone == "beforeOpen") {
      host.contextGone = ContextGone::beforeOpen;
    } else if (gone == "beforeOpenCompletion") {
      host.contextGone = ContextGone::beforeOpenCompletion;
    } else {
      fail("contextGone", "must be \"beforeOpen\" or \"beforeOpenCompletion\"");
    }
  }
  if (root.contains("appearances"))
    host.appearances = static_cast<int>(readCount(root["appearances"], "appearances", 1000));
  return scenario;
}

}  // namespace

std::expected<Scenario, Error> parseScenario(std::string_view text) {
  // The JSON reader would take a NUL byte for the end of the text and ignore the rest.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(Error::refusal("", "not JSON: a NUL byte at offset " + std::to_string(nul)));
  }
  json root;
  try {
    root = json::parse(text, DuplicateMemberCheck());
  } catch (const json::exception& error) {
    // A syntax error names the line and column ("... at line 3, column 5: ..."); a
    // number too large for a double is an error too. The message quotes what it last
    // read, raw bytes included, so it is shown escaped.
    return std::unexpected(Error::refusal("", "not JSON: " + displayedMessage(error.what())));
  } catch (const FormError& error) {
    return std::unexpected(Error::refusal("", error.member + " " + error.problem));
  }
  try {
    return readScenario(root);
  } catch (const FormError& error) {
    return std::unexpected(Error::refusal("", error.member + " " + error.problem));
  }
}

}  // namespace zarvo
