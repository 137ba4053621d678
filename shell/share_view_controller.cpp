#include "shell/share_view_controller.h"

#include "platform/class_registry.h"

namespace zarvo {
namespace {

// The host finds the principal class under its plain name.
[[maybe_unused]] const bool kRegistered = registerViewControllerClass(
    ShareViewController::kClassName,
    [](std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle) -> std::shared_ptr<NSViewController> {
      return ShareViewController::initWithNibName(std::move(nibName), std::move(bundle));
    });

}  // namespace

std::shared_ptr<ShareViewController> ShareViewController::initWithNibName(std::optional<std::string> nibName,
                                                                          std::shared_ptr<NSBundle> bundle) {
  return std::make_shared<ShareViewController>(Passkey{}, std::move(nibName), std::move(bundle));
}

std::shared_ptr<ShareViewController> ShareViewController::initWithCoder(const NSCoder& coder) {
  std::optional<Decoded> decoded = decodeWithCoder(coder);
  if (!decoded) return nullptr;
  return std::make_shared<ShareViewController>(Passkey{}, std::move(decoded->nibName), std::move(decoded->bundle));
}

void ShareViewController::loadView() {
  // The base class would look for an interface file; the extension has none to show.
  setView(NSView::initWithFrame(NSRect{0, 0, 0, 0}));
}

void ShareViewController::viewDidAppear() {
  NSViewController::viewDidAppear();
  // The completion holds the controller until the run has handed off.
  collectPayloads([self = strongSelf()](std::vector<Payload> payloads) mutable { self->handOff(std::move(payloads)); });
}

void ShareViewController::finishRequest() {
  if (std::shared_ptr<NSExtensionContext> context = extensionContext()) {
    context->completeRequestReturningItems(std::nullopt, std::nullopt);
  }
}

}  // namespace zarvo
