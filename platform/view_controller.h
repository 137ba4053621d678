// `NSViewController` and `NSView`: the view controller and view classes that a host
// presents, with the keyed decoder and bundle they can be made from.
//
// The platform calls every member here on the main thread, except `extensionContext`,
// which any thread may read: the host may withdraw the context at any moment, so each
// read returns the context as it is then, or none.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/extension_context.h"

namespace zarvo {

struct NSRect {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const NSRect&, const NSRect&) = default;
};

class NSView {
 public:
  explicit NSView(NSRect frame) : frame_(frame) {}
  static std::shared_ptr<NSView> initWithFrame(NSRect frame) { return std::make_shared<NSView>(frame); }

  NSRect frame() const { return frame_; }
  const std::vector<std::shared_ptr<NSView>>& subviews() const { return subviews_; }

 private:
  NSRect frame_;
  std::vector<std::shared_ptr<NSView>> subviews_;
};

// A bundle on disk, which a nib would be loaded from: nothing of it is read, since there
// are no nib files; the controller passes it on as the platform gives it.
class NSBundle {};

// A keyed archive to decode an object from. Decoding fails when the archive is damaged.
class NSCoder {
 public:
  explicit NSCoder(std::map<std::string, std::string> values, bool damaged = false)
      : values_(std::move(values)), damaged_(damaged) {}

  bool damaged() const { return damaged_; }
  std::optional<std::string> decodeStringForKey(const std::string& key) const;

 private:
  std::map<std::string, std::string> values_;
  bool damaged_;
};

class NSViewController : public std::enable_shared_from_this<NSViewController> {
 public:
  virtual ~NSViewController() = default;
  NSViewController(const NSViewController&) = delete;
  NSViewController& operator=(const NSViewController&) = delete;

  // Loads the view from the interface file named by `nibName` (or by the class). The
  // Linux layer has no interface files, so this always throws; a controller without an
  // interface file installs its view itself.
  virtual void loadView();
  // The view has come on screen. The base class has nothing to do.
  virtual void viewDidAppear() {}

  const std::shared_ptr<NSView>& view() const { return view_; }
  void setView(std::shared_ptr<NSView> view) { view_ = std::move(view); }
  const std::optional<std::string>& nibName() const { return nibName_; }
  const std::shared_ptr<NSBundle>& nibBundle() const { return nibBundle_; }

  // The request the controller serves, or none. Any thread.
  std::shared_ptr<NSExtensionContext> extensionContext() const {
    std::lock_guard lock(extensionContextMutex_);
    return extensionContext_;
  }
  // Set, and withdrawn (none), by the host. Any thread.
  void setExtensionContext(std::shared_ptr<NSExtensionContext> context) {
    std::lock_guard lock(extensionContextMutex_);
    extensionContext_.swap(context);
    // The previous context goes with `context`, after the lock is let go.
  }

 protected:
  // What `initWithCoder:` decodes; none when the archive cannot be decoded.
  struct Decoded {
    std::optional<std::string> nibName;
    std::shared_ptr<NSBundle> bundle;
  };
  static std::optional<Decoded> decodeWithCoder(const NSCoder& coder);

  NSViewController(std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
      : nibName_(std::move(nibName)), nibBundle_(std::move(bundle)) {}

 private:
  std::optional<std::string> nibName_;
  std::shared_ptr<NSBundle> nibBundle_;
  std::shared_ptr<NSView> view_;
  // A plain lock rather than std::atomic<std::shared_ptr>: libstdc++ 12 builds that on a
  // lock bit that ThreadSanitizer cannot see, so every read would be reported as a race.
  mutable std::mutex extensionContextMutex_;
  std::shared_ptr<NSExtensionContext> extensionContext_;
};

}  // namespace zarvo
