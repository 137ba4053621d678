// ShareViewController::handOff: the last step of a run, on the main thread, once per
// run; its open completion runs once, on the host's thread. Declared in
// shell/share_view_controller.h.
#include "handoff/payload_manifest.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "platform/json_serialization.h"
#include "platform/workspace.h"
#include "shell/share_view_controller.h"

namespace zarvo {

// The order of the steps is fixed: the directory is looked up (and created) after the
// manifest object is built and before anything is encoded; the UUID is drawn only once
// the encoding has worked; the link is built only after the write has succeeded, so a
// manifest whose path is handed on is complete on disk. Every failure completes the
// request at once; no file is ever removed.
void ShareViewController::handOff(std::vector<Payload> payloads) {
  if (payloads.empty()) {
    finishRequest();
    return;
  }
  JSONObject manifest = manifestObject(std::move(payloads));
  std::optional<URL> directory = shareDirectory();
  if (!directory) {
    finishRequest();
    return;
  }
  std::optional<Data> encoded = NSJSONSerialization::dataWithJSONObject(std::move(manifest));
  if (!encoded) {
    finishRequest();
    return;
  }
  URL manifestURL = directory->appendingPathComponent(newManifestFileName());
  if (!encoded->writeToURL(manifestURL)) {
    finishRequest();
    return;
  }

  std::optional<URL> link = handOffLink(manifestURL.path());
  if (!link) {
    finishRequest();
    return;
  }
  std::shared_ptr<NSExtensionContext> context = extensionContext();
  if (!context) return;  // No one to open the link for or to complete: the run ends here.
  // On the host's thread: the workspace is asked only after a no, and the request is
  // completed whatever the answer. Holds the controller and its own copy of the link.
  context->openURL(*link, [self = strongSelf(), link = *link](bool opened) {
    if (!opened) NSWorkspace::sharedWorkspace()->openURL(link);
    self->finishRequest();
  });
}

}  // namespace zarvo
