// Who started the host. A browser starts it for an extension that its manifest allows,
// and says which: Chromium passes the extension's origin, chrome-extension://ID/, as
// its one argument on Linux; Firefox passes the path of the host's manifest and the
// extension's ID. Anything else is refused, so
// that only the Zarvo Share extension is served even where a manifest allows more.
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/error.h"

namespace zarvo {

enum class Browser { chromium, firefox };

// The extension IDs this host serves, each the one its browser derives or reads from
// the extension's manifest: Chromium's from the manifest's public key, Firefox's from
// browser_specific_settings.gecko.id.
struct ServedExtension {
  std::string chromiumID;
  std::string firefoxID;
  // The file name of the host's manifest, which Firefox passes the path of.
  std::string manifestName;
};

// The browser that `arguments` (the host's, without its own name) come from, or a
// refusal naming what they were and what was expected.
std::expected<Browser, Error> checkCaller(std::span<const std::string> arguments, const ServedExtension& served);

}  // namespace zarvo
