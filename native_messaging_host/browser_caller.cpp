#include "native_messaging_host/browser_caller.h"

#include <filesystem>

#include "base/displayed.h"

namespace zarvo {
namespace {

// Outside values are shown at most this long in an answer.
constexpr std::size_t kLongestShown = 512;

std::string origin(const std::string& id) { return "chrome-extension://" + id + "/"; }

}  // namespace

std::expected<Browser, Error> checkCaller(std::span<const std::string> arguments, const ServedExtension& served) {
  if (arguments.size() == 1 && arguments[0].starts_with("chrome-extension:")) {
    if (arguments[0] == origin(served.chromiumID)) return Browser::chromium;
    return std::unexpected(Error::refusal("the caller " + displayedAtMost(arguments[0], kLongestShown),
                                          "is not the Zarvo Share extension, " + origin(served.chromiumID)));
  }
  if (arguments.size() == 2) {
    const std::filesystem::path manifest(arguments[0]);
    if (!manifest.is_absolute() || manifest.filename() != served.manifestName) {
      return std::unexpected(Error::refusal("the caller's manifest " + displayedAtMost(arguments[0], kLongestShown),
                                            "is not a path to " + served.manifestName));
    }
    if (arguments[1] == served.firefoxID) return Browser::firefox;
    return std::unexpected(Error::refusal("the caller " + displayedAtMost(arguments[1], kLongestShown),
                                          "is not the Zarvo Share extension, " + served.firefoxID));
  }
  std::string given = std::to_string(arguments.size()) + (arguments.size() == 1 ? " argument" : " arguments");
  if (!arguments.empty())
    given += ", " + displayedAtMost(arguments[0], kLongestShown) + (arguments.size() > 1 ? " first" : "");
  return std::unexpected(Error::refusal(
      "the caller", "is no browser: it gave " + given +
                        ", where Chromium gives the extension's origin and Firefox the manifest's path and the "
                        "extension's ID"));
}

}  // namespace zarvo
