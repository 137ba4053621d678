#include "testing/read_only_directory.h"

namespace zarvo::testing {

std::optional<CommandResult> runWithReadOnlyDirectory(const std::filesystem::path& directory, ReadOnly how,
                                                      std::vector<std::string> argv, const CommandOptions& options) {
  const std::string mount = how == ReadOnly::emptied ? "mount -t tmpfs -o ro,mode=0700 zarvo-read-only \"$0\""
                                                     : "mount --bind \"$0\" \"$0\" && mount -o remount,bind,ro \"$0\"";
  std::vector<std::string> wrapped{
      "unshare", "-m", "--propagation", "private", "sh", "-c", mount + " || exit 90; exec \"$@\"", directory.string()};
  wrapped.insert(wrapped.end(), argv.begin(), argv.end());
  CommandResult result = runCommand(wrapped, options);
  if (result.exitStatus == 90 || (result.exitStatus == 1 && result.standardError.starts_with("unshare:"))) {
    return std::nullopt;
  }
  return result;
}

}  // namespace zarvo::testing
