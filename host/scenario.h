// Scenario files: a host whose every move is scripted, as one JSON object.
//
// Every member is optional. {"context": BOOL, "inputItems": [ITEM...] | null,
// "hostOpens": true | false | "never", "workspaceOpens": BOOL,
// "contextGone": "beforeOpen" | "beforeOpenCompletion", "appearances": INT}.
// ITEM: {"attributedContentText": STRING, "attachments": [PROVIDER...]} or
// {"foreign": true}. PROVIDER: {"types": [STRING...], "item": null | {"url": STRING} |
// {"string": STRING} | {"attributedString": STRING} | {"data": BYTES} | {"other": true},
// "data": BYTES | null, "error": BOOL, "delayMs": INT, "sync": BOOL, "withhold": BOOL}.
// BYTES: {"text": STRING} or {"base64": STRING}. Unknown members are errors, so a
// misspelt member never silently changes nothing.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "host/host_script.h"

namespace zarvo {

struct Scenario {
  HostScript host;
  // What the scripted workspace answers; it records the link and runs nothing.
  bool workspaceOpens = true;
};

// The scenario, or why the text is not one: a refusal whose message is one line (not
// JSON, with line and column; or the member that is not of the form) and names no file,
// for the caller to name it.
std::expected<Scenario, Error> parseScenario(std::string_view text);

}  // namespace zarvo
