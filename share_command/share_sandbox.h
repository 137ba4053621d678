// The sandbox the extension's entitlements ask for, entered by the command before the
// extension runs, as the system would start an extension whose code signature carries
// com.apple.security.app-sandbox.
//
// The entitlements are read from the bundle (ZarvoShare.entitlements beside Info.plist).
// When they ask for the sandbox, the command, still alone on its main thread:
//   1. makes the share directory (the one place the extension may write; it is held in
//      use from then on, platform/file_manager.h), noting which directories it made
//      for this share (the parents too). Where it cannot be made (something in the way,
//      no data directory), the share goes on, with no place to write;
//   2. starts the broker (sandbox/broker.h), which stays outside and runs the opener,
//      the workspace's helper and the notification helper (ProgramRunner), and makes
//      the share directory again should it be removed while the share runs, opening the
//      files the share writes there (sandbox/brokered_file_system.h);
//   3. closes what it inherited past descriptor 2 (but an input read through one) and
//      confines the process (sandbox/sandbox.h): with
//      com.apple.security.files.user-selected.read-only, it reads what the user selected
//      (the inputs already open, and those the plan reads again by name) and the bundle,
//      and nothing else of the user's; it writes only in the share directory; it runs
//      nothing; and whatever else the kernel's Landlock can keep it from.
// After the run, `ProgramRunner::removeMadeDirectoriesIfEmpty` takes away the
// directories made for this share that were left empty, so that a share that wrote
// nothing leaves nothing behind.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/file_system.h"
#include "sandbox/sandbox.h"

namespace zarvo {

struct SandboxRequest {
  // A share that cannot be confined as the entitlements ask fails (--require-sandbox);
  // otherwise it runs with what the kernel offers.
  Enforcement enforcement = Enforcement::bestEffort;
  // Inputs the share reads again by their names (regular files and devices given as
  // --data): what the user selected, which the sandbox must let it read.
  std::vector<std::filesystem::path> selectedInputs;
  // The descriptors past 2 the command was started with, closed before it confines
  // itself (share_command/inherited_descriptors.h).
  std::vector<int> inheritedDescriptors = {};
  // The share's file system, which the share directory is made through and which, once
  // the process is confined, is switched to the brokered one, so that whatever goes
  // through it (the inputs opened already too) reaches a share directory made again;
  // none: nothing is switched.
  SwitchableFileSystem* files = nullptr;
};

// The extension's layer of the sandbox: confines the process as the entitlements ask,
// through `confineProcess` with the policy described above. The status of what is in
// force (abi 0 and the reason when nothing is: no Landlock, or the entitlements ask for
// no sandbox), or why the share must end before anything is written (a launch
// failure). Main thread, before any other thread starts, once.
std::expected<SandboxStatus, Error> confineAsEntitled(const SandboxRequest& request);

}  // namespace zarvo
