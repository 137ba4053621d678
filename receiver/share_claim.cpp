/*
 * Moves the one owned descriptor between claims and leaves -1 in the source, so that it is closed
 * once; closing it is what gives the lock up.
 */
#include "receiver/share_claim.h"

#include <utility>

#include "base/file_system.h"

namespace zarvo {

ShareClaim::ShareClaim(ShareClaim&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

ShareClaim& ShareClaim::operator=(ShareClaim&& other) noexcept {
  if (this != &other) {
    // The share held so far is given up before the other's is taken over.
    if (held()) FileSystem::kernel().close(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, -1);
  }
  return *this;
}

ShareClaim::~ShareClaim() {
  if (held()) FileSystem::kernel().close(descriptor_);
}

}  // namespace zarvo
