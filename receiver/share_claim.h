// `ShareClaim`: a receiver's hold on one share, so that it is taken once. It owns the
// manifest's open descriptor, on which it holds an exclusive flock(2); closing the
// descriptor, when the claim goes or the process ends (however it ends), gives the
// share up.
#pragma once

namespace zarvo {

class ShareClaim {
 public:
  // Holds nothing.
  ShareClaim() = default;
  // Takes `descriptor`, an open descriptor of a manifest on which this process holds the
  // share's lock. Made by the receiving side only (receive_share.h).
  explicit ShareClaim(int descriptor) : descriptor_(descriptor) {}
  ShareClaim(ShareClaim&& other) noexcept;
  ShareClaim& operator=(ShareClaim&& other) noexcept;
  ShareClaim(const ShareClaim&) = delete;
  ShareClaim& operator=(const ShareClaim&) = delete;
  // Closes the descriptor: another receiver may claim the share from then on.
  ~ShareClaim();

  // Whether it holds a claim. A moved-from claim holds none.
  bool held() const { return descriptor_ >= 0; }
  // The manifest's descriptor, or -1 when it holds none.
  int descriptor() const { return descriptor_; }

 private:
  int descriptor_ = -1;
};

}  // namespace zarvo
