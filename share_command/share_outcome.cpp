#include "share_command/share_outcome.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include "handoff_format/manifest.h"
#include "handoff_format/manifest_reader.h"
#include "handoff_format/share_files.h"
#include "base/displayed.h"
#include "platform/file_manager.h"
#include "base/own_directory.h"
#include "platform/workspace.h"
#include "platform/file_io.h"

namespace zarvo {
namespace {

using Expect = PlannedAttachment::Expect;
using State = FileDataSource::Outcome::State;

// Counts the strings of the top-level arrays of each kind's member of a JSON
// object in one pass, jumping from quote to quote inside strings (memchr), so that a
// manifest holding a text of many MiB is counted at the speed of memory. It checks only
// what counting needs: balanced brackets and closed strings.
std::optional<ManifestCounts> countMembers(std::string_view json) {
  ManifestCounts counts;
  std::size_t* counted = nullptr;  // The array being counted, at depth 2.
  int depth = 0;
  bool keyNext = false;  // At depth 1, the next string is a member name.
  std::string_view key;
  const char* at = json.data();
  const char* const end = at + json.size();
  while (at < end) {
    char c = *at;
    if (c == '"') {
      const char* close = at + 1;
      for (;;) {
        close = static_cast<const char*>(std::memchr(close, '"', static_cast<std::size_t>(end - close)));
        if (close == nullptr) return std::nullopt;
        // Escaped when an odd number of backslashes stands before it.
        std::size_t backslashes = 0;
        while (close - backslashes - 1 > at && close[-static_cast<std::ptrdiff_t>(backslashes) - 1] == '\\') {
          ++backslashes;
        }
        if (backslashes % 2 == 0) break;
        ++close;
      }
      if (depth == 1 && keyNext) {
        key = std::string_view(at + 1, static_cast<std::size_t>(close - at - 1));
        keyNext = false;
      } else if (depth == 2 && counted != nullptr) {
        ++*counted;
      }
      at = close + 1;
      continue;
    }
    switch (c) {
      case '{':
      case '[':
        ++depth;
        if (depth == 1) keyNext = c == '{';
        if (depth == 2 && c == '[') {
          counted = nullptr;
          for (ManifestKind kind : kManifestKinds) {
            if (key == namesOf(kind).key) counted = &counts[kind];
          }
        }
        break;
      case '}':
      case ']':
        if (--depth < 0) return std::nullopt;
        if (depth == 1) counted = nullptr;
        break;
      case ',':
        if (depth == 1) keyNext = true;
        break;
      default:
        break;
    }
    ++at;
  }
  if (depth != 0) return std::nullopt;
  return counts;
}

std::string conversionFailure(const std::string& requestedAs) {
  if (requestedAs == "public.file-url") return "its bytes are not a file URL naming an absolute path in UTF-8";
  if (requestedAs == "public.url") {
    return "its bytes are not a URL with a scheme, nor a file URL naming an absolute path in UTF-8";
  }
  return "its bytes are not valid UTF-8 text";
}

LostAttachment lostByOutcome(const PlannedAttachment& attachment, const FileDataSource::Outcome& outcome) {
  // A store that never touched its bytes found no share directory to store them in.
  LostAttachment lost{.argument = attachment.name(),
                      .reason = attachment.expect == Expect::stored ? "was not stored: there was no share directory"
                                                                    : "was not read"};
  if (outcome.error) lost.reason = outcome.error->message();
  std::error_code error;
  if (!outcome.destination.empty() && std::filesystem::exists(outcome.destination, error)) {
    lost.partialFile = outcome.destination;
  }
  return lost;
}

// Whether the stored copy at `path` is still there, as a file of its own (not followed
// through a symbolic link that stands in its place).
bool storedCopyIsThere(const std::filesystem::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// The strings of one manifest list, counted by value.
std::map<std::string, std::size_t> countedStrings(const std::vector<std::string>& strings) {
  std::map<std::string, std::size_t> counted;
  for (const std::string& value : strings) ++counted[value];
  return counted;
}

void removeOne(std::map<std::string, std::size_t>& counted, const std::string& value) {
  auto found = counted.find(value);
  if (found == counted.end()) return;
  if (--found->second == 0) counted.erase(found);
}

// Finds which of `candidates` (converted --data attachments whose bytes were read) are
// missing from `manifest`: every other attachment's payload is taken out of it first,
// a text the host converted by its length in UTF-8 (`hostTexts`, by attachment);
// a text is then known by its length, a link or file only by how many are left. Where
// a group cannot be told apart, one entry names the group.
void attributeConversions(const SharePlan& plan, const std::vector<std::size_t>& candidates, std::size_t certain,
                          const std::map<std::size_t, std::uint64_t>& hostTexts, const ManifestContents& manifest,
                          std::vector<std::optional<LostAttachment>>& lost) {
  std::map<std::string, std::size_t> texts = countedStrings(manifest.texts);
  std::map<std::string, std::size_t> files = countedStrings(manifest.files);
  std::map<std::string, std::size_t> links = countedStrings(manifest.links);

  // Only the items' own text: every attachment gave nothing.
  if (certain == 0 && plan.contentText && files.empty() && links.empty() && texts.size() == 1 &&
      texts.begin()->first == *plan.contentText && texts.begin()->second == 1) {
    bool couldBeAnAttachment = false;
    for (std::size_t index : candidates) {
      const PlannedAttachment& attachment = plan.attachments[index];
      couldBeAnAttachment = couldBeAnAttachment || (attachment.type == "public.text" &&
                                                    attachment.source->outcome().bytes == plan.contentText->size());
    }
    if (!couldBeAnAttachment) {
      for (std::size_t index : candidates) {
        lost[index] = LostAttachment{plan.attachments[index].name(), conversionFailure(plan.attachments[index].type)};
      }
      return;
    }
  }

  for (std::size_t index = 0; index < plan.attachments.size(); ++index) {
    const PlannedAttachment& attachment = plan.attachments[index];
    switch (attachment.expect) {
      case Expect::file: removeOne(files, attachment.payload); break;
      case Expect::link: removeOne(links, attachment.payload); break;
      case Expect::text: removeOne(texts, attachment.payload); break;
      case Expect::stored:
        if (!lost[index]) removeOne(files, attachment.source->outcome().destination.string());
        break;
      case Expect::fromBytes: break;
    }
  }
  std::size_t remainingLinksAndFiles = 0;
  for (const auto& [value, count] : files) remainingLinksAndFiles += count;
  for (const auto& [value, count] : links) remainingLinksAndFiles += count;
  std::map<std::uint64_t, std::size_t> textsOfLength;
  for (const auto& [value, count] : texts) textsOfLength[value.size()] += count;
  for (const auto& [index, length] : hostTexts) {
    std::size_t& left = textsOfLength[length];
    if (left > 0) --left;
  }

  // Groups of candidates that nothing tells apart: links and files all in one, texts by
  // their length.
  std::map<std::pair<bool, std::uint64_t>, std::vector<std::size_t>> groups;
  for (std::size_t index : candidates) {
    const PlannedAttachment& attachment = plan.attachments[index];
    bool isText = attachment.type == "public.text";
    groups[{isText, isText ? attachment.source->outcome().bytes : 0}].push_back(index);
  }
  for (const auto& [key, members] : groups) {
    std::size_t found = key.first ? textsOfLength[key.second] : remainingLinksAndFiles;
    std::size_t missing = members.size() - std::min(members.size(), found);
    if (missing == 0) continue;
    const std::string reason = conversionFailure(plan.attachments[members.front()].type);
    if (missing == members.size()) {
      for (std::size_t index : members) lost[index] = LostAttachment{plan.attachments[index].name(), reason};
      continue;
    }
    std::string names;
    for (std::size_t index : members) names += (names.empty() ? "" : " or ") + plan.attachments[index].name();
    lost[members.front()] = LostAttachment{names, std::to_string(missing) + " of these gave nothing: " + reason};
  }
}

}  // namespace

std::expected<ManifestCounts, Error> countManifestMembers(const std::filesystem::path& path) {
  std::expected<std::string, Error> text = readRegularFile(path, kLargestManifestSize);
  if (!text) return std::unexpected(text.error());
  std::optional<ManifestCounts> counts = countMembers(*text);
  if (!counts) return std::unexpected(Error(path.string(), "is not a manifest"));
  return *counts;
}

std::vector<LostAttachment> lostAttachments(const SharePlan& plan, const std::optional<HandedOffManifest>& manifest,
                                            const HostItemChanges& itemChanges) {
  // What the command held itself (files, links, texts) is lost only when the host
  // withholds it; only bytes that were read can be lost otherwise.
  bool anyRead = std::ranges::any_of(plan.attachments, [](const PlannedAttachment& attachment) {
    return attachment.expect == Expect::stored || attachment.expect == Expect::fromBytes;
  });
  if (itemChanges.withheld.empty() && !anyRead) return {};
  std::vector<std::optional<LostAttachment>> lost(plan.attachments.size());
  for (const HostWithheldItem& item : itemChanges.withheld) {
    if (item.attachment >= 0 && static_cast<std::size_t>(item.attachment) < lost.size()) {
      lost[static_cast<std::size_t>(item.attachment)] = LostAttachment{plan.attachments[item.attachment].name(), item.reason};
    }
  }
  // A text the host made itself reached the extension as a string, which always gives
  // a text: it cannot have given nothing.
  std::map<std::size_t, std::uint64_t> hostTexts;
  for (const HostConvertedText& text : itemChanges.convertedTexts) {
    if (text.attachment >= 0 && static_cast<std::size_t>(text.attachment) < lost.size()) {
      hostTexts[static_cast<std::size_t>(text.attachment)] = text.bytes;
    }
  }
  std::vector<std::size_t> candidates;  // Converted bytes that were read: given something, or not.
  std::size_t certain = 0;              // Attachments that cannot have given nothing.
  for (std::size_t index = 0; index < plan.attachments.size(); ++index) {
    const PlannedAttachment& attachment = plan.attachments[index];
    if (lost[index]) continue;
    if (attachment.expect != Expect::stored && attachment.expect != Expect::fromBytes) {
      ++certain;
      continue;
    }
    FileDataSource::Outcome outcome = attachment.source->outcome();
    if (outcome.state == State::failed || outcome.state == State::unread) {
      lost[index] = lostByOutcome(attachment, outcome);
    } else if (attachment.expect == Expect::stored && manifest && !storedCopyIsThere(outcome.destination)) {
      // Taken away between the store and the hand-off: the manifest names a file that
      // is no longer there.
      lost[index] = LostAttachment{attachment.name(), "its stored copy " + displayed(outcome.destination.string()) +
                                                          " was gone before the hand-off"};
    } else if (attachment.expect == Expect::fromBytes && !hostTexts.contains(index)) {
      candidates.push_back(index);
    } else {
      ++certain;
    }
  }

  if (!manifest) {
    // With nothing else to hand off, converted bytes that were read gave nothing too.
    if (certain == 0 && !plan.contentText) {
      for (std::size_t index : candidates) {
        lost[index] = LostAttachment{plan.attachments[index].name(), conversionFailure(plan.attachments[index].type)};
      }
    }
  } else if (!candidates.empty() && manifest->counts) {
    bool onlyTheItemsTextMayBeThere = certain == 0 && plan.contentText;
    if (onlyTheItemsTextMayBeThere || manifest->counts->total() < certain + candidates.size()) {
      std::expected<std::string, Error> bytes = readRegularFile(manifest->path, kLargestManifestSize);
      std::expected<ManifestContents, Error> contents =
          bytes ? parseManifest(*bytes) : std::expected<ManifestContents, Error>(std::unexpected(bytes.error()));
      if (contents) attributeConversions(plan, candidates, certain, hostTexts, *contents, lost);
    }
  }

  std::vector<LostAttachment> result;
  for (std::optional<LostAttachment>& entry : lost) {
    if (entry) result.push_back(std::move(*entry));
  }
  return result;
}

// Why a share that gave something to hand off wrote no manifest, as far as the command
// can see: the data directory and the share directory, looked at after the run with the
// checks the file manager makes, so that the reason told is the one that stopped it.
std::string whyNothingWasHandedOff(const SharePlan& plan, const std::vector<LostAttachment>& lost) {
  if (plan.attachments.empty() && !plan.contentText) return "there was nothing to share";
  if (!lost.empty() && lost.size() == plan.attachments.size() && !plan.contentText) {
    return "no attachment gave anything";
  }
  std::expected<std::filesystem::path, Error> dataHome = userDataDirectoryOfThisUser();
  if (!dataHome) return dataHome.error().message();
  std::filesystem::path directory = *dataHome / kShareDirectoryName;
  std::string named = "the share directory " + displayed(directory.string());
  struct stat status {};
  if (::stat(directory.c_str(), &status) != 0) {
    if (errno != ENOENT) return named + " cannot be reached: " + Error::fromErrno("", errno).why();
    std::expected<void, Error> makeable = checkDirectoriesCanBeMade(directory);
    if (makeable) return named + " could not be made";
    // The kernel's reason first, then where it stood in the way; the rule's own reason
    // reads as a sentence about the directory it names.
    const Error& why = makeable.error();
    if (why.errorNumber() == EPERM) return named + " could not be made: " + why.message();
    return named + " could not be made: " + why.why() + " (" + why.what() + ")";
  }
  if (std::expected<std::string, Error> own = resolveOwnDirectory(directory, named); !own) return own.error().message();
  if (NSFileManager::isBeingSwept(directory)) {
    return named + " is being swept (zarvo-receive --sweep) for longer than a share waits for it";
  }
  std::expected<void, Error> writable = checkFileCanBeWritten(directory);
  return named + " could not be written" + (writable ? "" : ": " + writable.error().why());
}

// Why neither the opener nor the desktop's application registry opened the link: the
// registry knows no handler of zarvo: links, or it knows one, which the opener ran and
// which failed, and which the registry could not start either.
std::string whyNoApplicationOpened(const std::string& opener, const HostRecord& record,
                                   const std::optional<ProgramEnd>& registry) {
  std::string told = "the opener " + displayed(opener);
  if (!record.openerEnds.empty()) told += " " + record.openerEnds.front();
  if (registry && registry->exitStatus == kNoApplicationForTheScheme) {
    return "no application handles zarvo: links (" + told +
           "); zarvo-receive --register makes zarvo-receive their handler";
  }
  return "the zarvo: handler failed: " + told + ", and the desktop's application registry could not start it either";
}

}  // namespace zarvo
