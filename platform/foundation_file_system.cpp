#include "platform/foundation_file_system.h"

#include "base/shared_instance.h"

namespace zarvo {
namespace {

// The kernel's, shared without an owner: it is never destroyed.
std::shared_ptr<FileSystem> theKernels() { return {std::shared_ptr<FileSystem>(), &FileSystem::kernel()}; }

SharedInstance<FileSystem>& installed() {
  static auto* fileSystem = new SharedInstance<FileSystem>(theKernels());  // Never destroyed: used until exit.
  return *fileSystem;
}

}  // namespace

std::shared_ptr<FileSystem> foundationFileSystem() { return installed().get(); }

std::shared_ptr<FileSystem> setFoundationFileSystem(std::shared_ptr<FileSystem> fileSystem) {
  return installed().set(fileSystem ? std::move(fileSystem) : theKernels());
}

}  // namespace zarvo
