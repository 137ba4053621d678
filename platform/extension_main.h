// `NSExtensionMain`: the process entry of an extension.
//
// It reads the bundle's information property list, creates the principal class that
// the list names, lets the host present it, and runs the main queue until the host has
// ended the request. The Linux layer's host lives in the same process, so the caller
// passes it in; that is the whole of "connecting to the host".
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/error.h"
#include "platform/main_queue.h"
#include "platform/view_controller.h"

namespace zarvo {

// What presents an extension: the host's side of the process entry. Main thread only.
class ExtensionHost {
 public:
  virtual ~ExtensionHost() = default;

  // Gives `controller` its extension context and presents it: `loadView`, then
  // `viewDidAppear` as often as the host shows it, all on the main thread.
  virtual void presentExtension(const std::shared_ptr<NSViewController>& controller) = 0;

  // Asked whenever the main queue is idle: true once the host is done with the
  // extension and nothing it waits for is pending.
  virtual bool finished() const = 0;
};

struct ExtensionLaunch {
  // The directory holding the bundle's Info.plist.
  std::filesystem::path bundleDirectory;
  // When to give up waiting for the host to finish; none waits for ever.
  std::optional<MainQueue::Clock::time_point> deadline;
};

// How a run of the extension that was launched ended.
enum class ExtensionEnding { finished, timedOut };

// The bundle directory of the running executable: share/zarvo-share/bundle beside its
// bin/ directory, both in the build tree and once installed.
std::filesystem::path defaultBundleDirectory();

// Main thread. `argc` and `argv` are the process's arguments, passed on unchanged. An
// error when the extension cannot be launched: it names the file or class.
std::expected<ExtensionEnding, Error> NSExtensionMain(int argc, char* argv[], ExtensionHost& host,
                                                      const ExtensionLaunch& launch);

}  // namespace zarvo
