// `ShareViewController`: the extension's principal class, which the host creates and
// presents. It shows an empty view of zero size and, each time the view appears,
// starts one run: `collectPayloads` gathers every attachment as a `Payload`, and
// `handOff` passes the list to the main application. `finishRequest` is the one way a
// run completes the host's request.
//
// Threads: the platform calls the initialisers, `loadView` and `viewDidAppear` on the
// main thread; `collectPayloads`, the join and `handOff` run there too. Host deliveries
// and the open completion run on threads of the host's choosing.
//
// Ownership: the controller keeps no state of its own between calls. A run lives in
// the completions it hands out, which share its state by `std::shared_ptr`; the
// completion given to `collectPayloads` and the open completion hold the controller
// strongly, so the controller lives until the last of them has run and been released.
//
// One class, its steps as members, as the extension is designed: the host knows one
// principal class, and every step is one of its operations. Each step is defined in the
// folder of the part of the extension it belongs to, so that a folder holds its own
// steps while the class reads whole here; which file defines which member
// (testing/class_layout_test.cpp keeps this true):
//
//   loadView viewDidAppear initWithNibName initWithCoder finishRequest  shell/share_view_controller.cpp
//   collectPayloads                                     collection/collect_payloads.cpp
//   loadPayload                                         collection/load_payload.cpp
//   storeDataRepresentation                             collection/store_data_representation.cpp
//   shareDirectory                                      handoff/share_directory.cpp
//   handOff                                             handoff/hand_off.cpp
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/url.h"
#include "platform/data.h"
#include "platform/item_provider.h"
#include "platform/view_controller.h"
#include "shell/payload.h"

namespace zarvo {

class ShareViewController final : public NSViewController {
 public:
  using Payload = zarvo::Payload;
  // Reports what one attachment became, or none. Called exactly once per load.
  using LoadCompletion = std::move_only_function<void(std::optional<Payload> payload) &&>;
  // Receives the collected payloads in order. Called exactly once per collection.
  using CollectCompletion = std::move_only_function<void(std::vector<Payload> payloads) &&>;

  // The class name the host looks the principal class up by.
  static constexpr const char* kClassName = "ShareViewController";

  // Installs an empty view of zero size; no interface file is looked for.
  void loadView() override;
  // Calls the base class, then starts one independent run.
  void viewDidAppear() override;

  // `initWithNibName:bundle:`. Both arguments go to the base class unchanged.
  static std::shared_ptr<ShareViewController> initWithNibName(std::optional<std::string> nibName,
                                                              std::shared_ptr<NSBundle> bundle);
  // `initWithCoder:`. None exactly when the base class cannot be decoded from `coder`.
  static std::shared_ptr<ShareViewController> initWithCoder(const NSCoder& coder);

  // Main thread. Loads every attachment of the request's input items in parallel and
  // calls `completion` once every load has reported, exactly once, on the main queue
  // and never before this returns, with the payloads in attachment order (or, when none
  // gave one, the items' own non-empty texts). Returns at once. `completion` is kept
  // until then, with whatever it holds.
  void collectPayloads(CollectCompletion completion);

  // Turns one attachment into at most one payload: asks the host for it under one type
  // (file URL, then URL, then text, then the first registered type, as raw data) and
  // reports through `completion` exactly once, on the thread on which the host
  // delivers; synchronously, before returning, only when the provider registers no type.
  // A URL becomes a file only when its path is absolute and holds no NUL byte, and a
  // link only when it has a scheme; anything else gives nothing.
  static void loadPayload(const std::shared_ptr<NSItemProvider>& provider, LoadCompletion completion);

  // Stores raw attachment bytes as a new file `<UUID>.<extension>` in the share
  // directory and reports a `file` payload with its path; none when there is no data,
  // no share directory or the write fails. Runs synchronously on the caller's thread
  // and calls `completion` exactly once before it returns. The bytes are written from
  // where they are, never copied.
  static void storeDataRepresentation(std::optional<Data> data, const std::string& typeIdentifier,
                                      LoadCompletion completion);

  // The share directory "ZarvoShare" in the user's data directory, created with its
  // missing parents; none when there is no data directory or the creation fails. Any
  // thread, several at once.
  static std::optional<URL> shareDirectory();

  // Main thread. Writes the manifest of `payloads` into the share directory and opens
  // the hand-off link through the host (or, when the host could not, the workspace);
  // ends the run as the table of run endings says (shell/run_endings.md).
  void handOff(std::vector<Payload> payloads);

  // Completes the host's request with no items, if there still is an extension context.
  // Any thread.
  void finishRequest();

 private:
  struct Passkey {};

 public:
  ShareViewController(Passkey, std::optional<std::string> nibName, std::shared_ptr<NSBundle> bundle)
      : NSViewController(std::move(nibName), std::move(bundle)) {}

 private:
  std::shared_ptr<ShareViewController> strongSelf() {
    return std::static_pointer_cast<ShareViewController>(shared_from_this());
  }
};

}  // namespace zarvo
