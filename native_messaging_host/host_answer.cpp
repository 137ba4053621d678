#include "native_messaging_host/host_answer.h"

#include <nlohmann/json.hpp>
#include <sstream>

#include "base/displayed.h"

namespace zarvo {
namespace {

// The most of zarvo-share's words an answer repeats: escaped as JSON (six bytes at
// most for each), well below the 1 MB a browser takes.
constexpr std::size_t kLongestReason = 64 * 1024;

// What zarvo-share said of its own (its lines "zarvo-share: ..."), without what the
// opener it ran printed, or else its last line; one line.
std::string reasonsIn(const CapturedOutput& output) {
  constexpr std::string_view kPrefix = "zarvo-share: ";
  std::string reasons;
  std::string last;
  std::istringstream lines(output.text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) last = line;
    if (!line.starts_with(kPrefix)) continue;
    if (!reasons.empty()) reasons += " ";
    reasons += line.substr(kPrefix.size());
  }
  return displayedMessage(reasons.empty() ? last : reasons).substr(0, kLongestReason);
}

std::string capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

std::string HostAnswer::json() const {
  return nlohmann::json{{"outcome", outcome}, {"message", message}}.dump(-1, ' ', false,
                                                                         nlohmann::json::error_handler_t::replace);
}

// A refusal names what it refused and says what it is ("the message" "is not JSON"): one
// sentence; a failure says what failed, then why.
HostAnswer refusalAnswer(const Error& error) {
  return {"refused", capitalized(error.isRefusal() ? error.what() + " " + error.why() : error.message())};
}

HostAnswer shareAnswer(const std::expected<ProgramEnd, Error>& end, const std::string& description) {
  if (!end) return {"failed", capitalized(end.error().message())};
  const std::string reasons = reasonsIn(end->output);
  const std::string because = reasons.empty() ? "" : ": " + reasons;
  auto orElse = [&](std::string fallback) { return reasons.empty() ? fallback : reasons; };
  if (!end->exitStatus) return {"failed", "zarvo-share " + end->description() + because};
  switch (*end->exitStatus) {
    case 0: return {"handedOff", "Handed off " + description};
    case 4: return {"handedOffWithLosses", "Handed off " + description + ", but not whole" + because};
    case 1: return {"notHandedOff", orElse("Not handed off")};
    case 2: return {"refused", "Refused" + because};
    case 3: return {"timedOut", orElse("Not handed off in time")};
    default: return {"failed", "zarvo-share " + end->description() + because};
  }
}

}  // namespace zarvo
