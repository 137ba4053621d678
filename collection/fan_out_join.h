// The fan-out and ordered join at the heart of a collection: one load per attachment,
// all started at once, and their results joined in attachment order on the main queue.
//
// `collectPayloads` runs it with `loadPayload` as the load step; keeping the step a
// parameter lets the order and concurrency of the join be shown with any loads at all.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/extension_context.h"
#include "shell/share_view_controller.h"

namespace zarvo {

// Starts the load of one attachment and reports through the completion exactly once,
// later on any thread or synchronously before returning. Called on the main thread.
using LoadStep =
    std::function<void(const std::shared_ptr<NSItemProvider>& attachment, ShareViewController::LoadCompletion)>;

// Main thread. Flattens the attachments of `inputItems` (the first item's in order,
// then the second's, ...), numbers them from 0 across all items, and calls `load` for
// each in that order without waiting. Once every load has reported, the join runs as a
// task of its own on the main queue (also with no attachments, so always after this
// returns): the stored payloads in ascending attachment index or, when there are none,
// a `text` payload for each item whose `attributedContentText` is not empty, in item
// order. It calls `completion` exactly once with that list.
//
// Ownership: the run's table, lock and group are shared by the load completions and
// the join; `completion`, and whatever it holds, lives until the join has run.
void fanOutAndJoin(std::vector<std::shared_ptr<NSExtensionItem>> inputItems, const LoadStep& load,
                   ShareViewController::CollectCompletion completion);

}  // namespace zarvo
