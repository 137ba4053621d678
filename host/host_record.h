// What the substitute host saw: every request the extension made of it, every link it
// was asked to open, every completion of the request, and the count of handlers it was
// given and called. Filled from any thread; read once the run has ended.
#pragma once

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/process.h"

namespace zarvo {

struct HostRequest {
  enum class Call { loadItem, loadDataRepresentation };
  std::int64_t attachment{};
  Call call;
  std::string type{};
  friend bool operator==(const HostRequest&, const HostRequest&) = default;
};

// An item the host held back instead of delivering it, and why.
struct HostWithheldItem {
  std::int64_t attachment{};
  std::string reason;
  friend bool operator==(const HostWithheldItem&, const HostWithheldItem&) = default;
};

// A text the host made of an attachment's bytes itself (UTF-16 handed over in UTF-8),
// and how many bytes of UTF-8 it holds: the number of bytes read does not tell.
struct HostConvertedText {
  std::int64_t attachment{};
  std::uint64_t bytes = 0;
  friend bool operator==(const HostConvertedText&, const HostConvertedText&) = default;
};

// What the host's rules for the script's bytes (`ProviderScript::urlBytes`,
// `ProviderScript::textBytes`) made of the items instead of handing them over as they
// were read, and the items it delivered that the extension's conversion turns down.
struct HostItemChanges {
  std::vector<HostWithheldItem> withheld{};
  std::vector<HostConvertedText> convertedTexts{};
  // Delivered, and given no payload by the extension's conversion (item_conversion.h),
  // with why; an item whose bytes could not be read is not among them: their source
  // tells why.
  std::vector<HostWithheldItem> turnedDown{};
  friend bool operator==(const HostItemChanges&, const HostItemChanges&) = default;
};

struct HostCompletion {
  bool itemsNone;   // The extension returned no items.
  bool mainThread;  // It completed on the main thread.
  friend bool operator==(const HostCompletion&, const HostCompletion&) = default;
};

struct HostRecord {
  std::vector<HostRequest> requests{};
  HostItemChanges itemChanges{};
  std::vector<std::string> hostOpened{};
  // What the host told each open completion, in the order of `hostOpened` (an answer is
  // missing while the host has not answered, or when it never will).
  std::vector<bool> hostAnswers{};
  // How the opener ended each time the host ran it ("exited with status 4", "could not
  // be started: No such file or directory"), for a host that opens by its opener.
  std::vector<std::string> openerEnds{};
  // What the opener printed each time, in the order of `openerEnds` (empty when it did
  // not start): held, for the command to show or not once it knows how the share went.
  std::vector<CapturedOutput> openerOutputs{};
  std::vector<std::string> workspaceOpened{};
  // What the workspace answered each time, in the order of `workspaceOpened`.
  std::vector<bool> workspaceAnswers{};
  // How the program the workspace ran ended the last time (none before, when it could
  // not be started, or for a workspace that runs none), for the message of a link
  // nobody opened.
  std::optional<ProgramEnd> lastWorkspaceEnd{};
  std::vector<HostCompletion> completions{};
  // Handlers the extension gave the host, and how many of them the host called.
  std::int64_t handlersGiven = 0;
  std::int64_t handlersCalled = 0;

  // Whether the host's opener opened a link.
  bool openerOpened() const { return std::ranges::find(hostAnswers, true) != hostAnswers.end(); }
  // Whether anything opened a link: the host's opener, or the workspace after it.
  bool linkOpened() const {
    return openerOpened() || std::ranges::find(workspaceAnswers, true) != workspaceAnswers.end();
  }
};

}  // namespace zarvo
