// Runs the extension through NSExtensionMain under a substitute host and a recording
// workspace, for the tests above the platform: see run_extension.h.
#include "testing/run_extension.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/extension_main.h"
#include "platform/foundation_file_system.h"
#include "platform/main_queue.h"

namespace zarvo::testing {

ExtensionRun runExtension(const HostScript& script, const RunOptions& options) {
  ExtensionRun run;
  std::shared_ptr<NSWorkspace> previous = NSWorkspace::sharedWorkspace();
  std::optional<ScopedFoundationFileSystem> files;
  if (options.files) files.emplace(options.files);
  {
    SubstituteHost host(script);
    NSWorkspace::setSharedWorkspace(options.workspace ? options.workspace
                                                      : host.recordingWorkspace(options.workspaceOpens));
    ExtensionLaunch launch{ZARVO_BUILD_BUNDLE_DIRECTORY, MainQueue::Clock::now() + options.timeout};
    char name[] = "zarvo-share";
    char* argv[] = {name, nullptr};
    std::expected<ExtensionEnding, Error> ending = NSExtensionMain(1, argv, host, launch);
    EXPECT_TRUE(ending) << ending.error().message();
    run.finished = ending == ExtensionEnding::finished;
    if (options.expectFinished) {
      EXPECT_TRUE(run.finished) << "the run did not finish in time";
    }
    run.record = host.record();
  }
  NSWorkspace::setSharedWorkspace(previous);
  // Tasks the run left behind (none, when it finished) must not leak into the next test.
  MainQueue::shared().runUntilIdle();
  return run;
}

}  // namespace zarvo::testing
