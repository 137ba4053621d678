#include "share_command/share_plan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>

#include "base/displayed.h"
#include "base/size_in_words.h"
#include "base/system.h"
#include "base/url.h"
#include "base/url_components.h"
#include "base/utf8.h"
#include "handoff_format/manifest.h"
#include "handoff_format/share_files.h"
#include "host/local_file_url.h"
#include "io/file_io.h"
#include "platform/data_from_source.h"
#include "platform/json_serialization.h"
#include "platform/ut_type.h"
#include "share_command/process_views.h"

namespace zarvo {
namespace {

using Expect = PlannedAttachment::Expect;

constexpr const char* kNotUTF8 = "not valid UTF-8, which a share cannot carry";

Error usage(const std::string& argument, std::string why) { return Error::refusal(argument, std::move(why)); }

bool isASCII(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The process's working directory, asked for once per plan: every relative path of a
// share joins the same one. Its error names no argument; the caller's does.
class WorkingDirectory {
 public:
  const std::expected<std::string, Error>& get() {
    if (!directory_) directory_ = ask();
    return *directory_;
  }

 private:
  static std::expected<std::string, Error> ask() {
    std::expected<std::string, Error> directory = system::workingDirectory("");
    if (directory) return directory;
    if (directory.error().errorNumber() == ENOENT) {
      return std::unexpected(
          Error::refusal("", "the working directory no longer exists, so a relative path names nothing"));
    }
    return std::unexpected(
        Error::refusal("", "the working directory cannot be named (" + directory.error().why() + ")"));
  }

  std::optional<std::expected<std::string, Error>> directory_;
};

// The part of `path` that names something of this process's own (its descriptors, its
// working directory, its executable), which in the receiver's process would name the
// receiver's own instead; none for a path that means the same in every process.
std::optional<std::string> ownProcessName(std::string_view path) {
  static const std::string kOwn[] = {"/proc/self",
                                     "/proc/thread-self",
                                     "/dev/fd",
                                     "/dev/stdin",
                                     "/dev/stdout",
                                     "/dev/stderr",
                                     "/proc/" + std::to_string(::getpid())};
  for (const std::string& own : kOwn) {
    if (path.starts_with(own) && (path.size() == own.size() || path[own.size()] == '/')) return own;
  }
  return std::nullopt;
}

// Refuses a path that means another file in every process: as written, or on its way
// however it is reached (a link of the user's to /proc/self/cwd, /proc/<pid>/cwd).
std::expected<void, Error> checkSameInEveryProcess(const ItemArgument& argument, const std::string& path,
                                                   ProcessViews& views) {
  if (std::optional<std::string> own = ownProcessName(path)) {
    return std::unexpected(usage(argument.name(), "names " + *own +
                                                      ", which is this command's own and would be the "
                                                      "receiver's own there; share the file by a path of its own"));
  }
  if (std::optional<std::string> view = views.wayTo(path).view) {
    return std::unexpected(
        usage(argument.name(), "leads through " + *view +
                                   ", a process's own view of its files, "
                                   "which in the receiver's process names another file or none; share "
                                   "the file by a path of its own"));
  }
  return {};
}

// The absolute form of `path` that names the very file the kernel found for it: joined
// to the working directory, with empty and "." segments dropped but every ".." kept,
// since "link/.." is the parent of where the link leads, not the directory holding it.
std::expected<std::string, Error> absolutePath(const ItemArgument& argument, const std::string& path,
                                               WorkingDirectory& workingDirectory, ProcessViews& views) {
  std::string joined;
  if (!path.starts_with('/')) {
    const std::expected<std::string, Error>& directory = workingDirectory.get();
    if (!directory) return std::unexpected(directory.error().named(argument.name()));
    joined.reserve(directory->size() + 1 + path.size());
    joined = *directory + "/";
  }
  joined += path;
  std::string absolute;
  std::size_t start = 0;
  while (start <= joined.size()) {
    std::size_t slash = joined.find('/', start);
    if (slash == std::string::npos) slash = joined.size();
    std::string_view segment(joined.data() + start, slash - start);
    if (!segment.empty() && segment != ".") {
      absolute += '/';
      absolute += segment;
    }
    start = slash + 1;
  }
  if (absolute.empty()) absolute = "/";
  if (!isValidUTF8(absolute)) return std::unexpected(usage(argument.name(), kNotUTF8));
  if (auto same = checkSameInEveryProcess(argument, absolute, views); !same) return std::unexpected(same.error());
  return absolute;
}

// Whether `text` begins with a scheme ("letter *( letter / digit / + / - / . ) :"), the
// one thing that makes it worth parsing as a URL.
bool startsWithScheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front()))) return false;
  for (char c : text) {
    if (c == ':') return true;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

// A URL that a share can carry as a link (a scheme), or as a file (an absolute path
// without a NUL byte); none when it is not a URL at all.
std::expected<std::optional<URL>, Error> shareableURL(FileSystem& files, const ItemArgument& argument,
                                                      const std::string& text, ProcessViews& views) {
  if (!startsWithScheme(text)) return std::optional<URL>();
  std::optional<URL> url = URL::fromString(text);
  if (!url || !url->scheme()) return std::optional<URL>();
  if (url->isFileURL()) {
    // Its path names a file of this machine only when the URL names no other one.
    if (std::optional<std::string> why = whyNotAFileOfThisMachine(*url)) {
      return std::unexpected(
          usage(argument.name(), "is a file URL " + *why + ": only a file on this machine can be shared"));
    }
    const std::string& path = url->path();
    if (path.empty() || path.front() != '/') {
      return std::unexpected(usage(argument.name(), "a file URL must name an absolute path"));
    }
    if (path.find('\0') != std::string::npos) {
      return std::unexpected(usage(argument.name(), "a file URL must not hold a NUL byte (%00)"));
    }
    if (!isValidUTF8(path))
      return std::unexpected(usage(argument.name(), "the file URL's path is " + std::string(kNotUTF8)));
    // Checked as a path given with --file is: the file it names must be there to share.
    if (auto readable = checkReadable(files, path); !readable) {
      return std::unexpected(usage(argument.name(), readable.error().why()));
    }
    if (auto same = checkSameInEveryProcess(argument, path, views); !same) return std::unexpected(same.error());
  }
  return url;
}

// What a bare ITEM is, as far as looking it up tells: a file (or what stands at that
// name: a symbolic link whose target is gone is a file that cannot be shared, never a
// text), or a name that holds nothing, which may be a link or a text.
enum class BareItem { aFile, nothingThere };

std::expected<BareItem, Error> lookUpBareItem(const ItemArgument& argument) {
  const std::string& value = argument.value;
  if (value.empty()) return BareItem::nothingThere;
  std::expected<struct stat, Error> status = system::lstat(value.c_str(), "");
  if (status) return BareItem::aFile;
  const int error = status.error().errorNumber();
  if (error == ENOENT) return BareItem::nothingThere;
  // A name the kernel cannot take at all is no file's: one of its parts is longer than
  // any file name may be (a long text), or it is a link that a URL reader takes.
  if (error == ENAMETOOLONG) {
    bool partTooLong = false;
    for (std::size_t start = 0; start < value.size() && !partTooLong;) {
      std::size_t slash = std::min(value.find('/', start), value.size());
      partTooLong = slash - start > NAME_MAX;
      start = slash + 1;
    }
    if (partTooLong || startsWithScheme(value)) return BareItem::nothingThere;
  }
  // There, or perhaps there, but out of reach (a loop, a directory it may not enter, a
  // path longer than the kernel takes): refused as --file would refuse it.
  return std::unexpected(usage(argument.name(), status.error().why()));
}

// Whether a bare ITEM that names nothing reads as a path all the same, and so is taken
// for a typo rather than shared as text: it begins with "/", "./", "../" or "~/", or its
// last component ends in a file name extension, "." and 1 to 8 ASCII letters or digits,
// at least one a letter ("report.pdf", "example.com"; not "3.14", "and/or", "etc.").
bool readsAsAPath(std::string_view text) {
  for (std::string_view start : {"/", "./", "../", "~/"}) {
    if (text.starts_with(start)) return true;
  }
  std::string_view last = text.substr(text.rfind('/') + 1);
  std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = last.substr(dot + 1);
  if (extension.empty() || extension.size() > 8) return false;
  bool letter = false;
  for (char c : extension) {
    bool isLetter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!isLetter && !(c >= '0' && c <= '9')) return false;
    letter = letter || isLetter;
  }
  return letter;
}

// The providers' registered types, one list for each type the command line names,
// which all its providers of that type share.
class RegisteredTypes {
 public:
  const TypeIdentifiers& of(std::string_view type) {
    auto found = lists_.find(type);
    if (found == lists_.end()) found = lists_.emplace(type, TypeIdentifiers{std::string(type)}).first;
    return found->second;
  }

 private:
  std::map<std::string, TypeIdentifiers, std::less<>> lists_;
};

// A provider of what the command holds already (a path, a link, a text), made in its
// place in `providers`: the host delivers it inside the request, on the thread that
// asked, since no thread need wait for what is there.
template <typename Item>
void addHeldItem(std::vector<ProviderScript>& providers, const TypeIdentifiers& types, Item&& item) {
  ProviderScript& provider = providers.emplace_back();
  provider.types = types;
  provider.item = LoadedItem(std::forward<Item>(item));
  provider.synchronous = true;
}

// The largest regular file delivered inside the request: reading or copying it does not
// keep the main thread long. Larger files, streams, which may wait for their writer,
// and files whose reads may wait on a server (NFS, sshfs) are delivered from the pool:
// the main thread, which takes the time-out and the signals to stop, must never wait.
constexpr std::uint64_t kLargestDeliveredInTheRequest = 1 << 20;

bool deliveredInTheRequest(const FileDataSource& source) {
  std::optional<std::uint64_t> size = source.sizeAtOpen();
  return size && *size <= kLargestDeliveredInTheRequest && source.onThisMachinesStorage();
}

// Whether the extension asks for bytes of `type` as a file URL, a URL or a text, which it
// converts, rather than as raw data, which it stores.
bool convertsToAPayload(const std::string& type) {
  for (const UTType& preferred : {UTType::fileURL(), UTType::url(), UTType::text()}) {
    if (typeIdentifierConformsTo(type, preferred.identifier())) return true;
  }
  return false;
}

// How the host reads bytes of `type` asked for as text: UTF-16 under the two UTF-16
// types and those declared to conform to them, in the order of a byte-order mark, else
// the machine's order (public.utf16-plain-text) or big-endian
// (public.utf16-external-plain-text); as they are under any other type.
ProviderScript::TextBytes textBytesOf(const std::string& type) {
  using TextBytes = ProviderScript::TextBytes;
  if (typeIdentifierConformsTo(type, "public.utf16-external-plain-text")) return TextBytes::externalUTF16;
  if (typeIdentifierConformsTo(type, "public.utf16-plain-text")) return TextBytes::utf16;
  return TextBytes::asTheyAre;
}

// The most bytes the manifest of a plan can take, counted as its attachments are
// planned: each payload's encoded string, a stored file's path in the share directory,
// and, for bytes the extension converts, all that the memory budget lets them read,
// each byte escaped at worst (a text the host makes of UTF-16 bytes takes from that
// budget too, so none is longer).
class LargestManifest {
 public:
  explicit LargestManifest(const SourceLimits& limits) : limits_(limits) {}

  // An attachment; `payload` for a file, a link or a text.
  void add(Expect expect, std::string_view payload = {}) {
    switch (expect) {
      case Expect::file:
      case Expect::link:
      case Expect::text: size_ += encodedStringSize(payload); break;
      case Expect::stored:
        if (!shareDirectory_) {
          std::optional<std::filesystem::path> place = shareDirectoryPath();
          shareDirectory_ = place ? place->string() : "/";
        }
        // "<UUID>." and an extension of the registry's, which are short ASCII.
        size_ += encodedStringSize(*shareDirectory_) + 64;
        break;
      case Expect::fromBytes:
        size_ += 3;
        converts_ = true;
        break;
    }
  }

  std::uint64_t size(const std::optional<std::string>& contentText) const {
    std::uint64_t size = size_;
    if (converts_) size += 6 * limits_.memory->limit();
    if (contentText) size += encodedStringSize(*contentText);
    return size;
  }

 private:
  const SourceLimits& limits_;
  std::uint64_t size_ = kLargestEmptyManifestSize;
  bool converts_ = false;
  std::optional<std::string> shareDirectory_;
};

}  // namespace

std::expected<SharePlan, Error> planShare(const CommandLine& line, const PlanSettings& settings) {
  SharePlan plan;
  plan.files = settings.files;
  std::vector<ProviderScript> providers;
  providers.reserve(line.items.size());
  plan.attachments.reserve(line.items.size());
  bool standardInputTaken = false;
  // Each stream's attachment, by its device and inode.
  std::map<std::pair<dev_t, ino_t>, std::size_t> streams;
  WorkingDirectory workingDirectory;
  RegisteredTypes types;
  ProcessViews views;
  LargestManifest largest(settings.limits);
  // Each attachment in its place; what its payload adds to the manifest counted.
  auto planned = [&](Expect expect, const ItemArgument& argument, std::string_view payload = {},
                     std::shared_ptr<FileDataSource> source = nullptr) {
    largest.add(expect, payload);
    plan.attachments.push_back({.expect = expect, .given = &argument, .source = source.get()});
    if (source) plan.sources.push_back(std::move(source));
  };
  // A file, as --file gives one: there and readable now, named by its absolute path.
  auto addFile = [&](const ItemArgument& argument) -> std::expected<void, Error> {
    if (auto readable = checkReadable(*settings.files, argument.value); !readable) {
      return std::unexpected(usage(argument.name(), readable.error().why()));
    }
    std::expected<std::string, Error> absolute = absolutePath(argument, argument.value, workingDirectory, views);
    if (!absolute) return std::unexpected(absolute.error());
    if (auto held = plan.heldCopies.holdIfStoredCopy(argument.name(), *absolute, views.wayTo(*absolute).resolved,
                                                     settings.latestWait);
        !held) {
      return std::unexpected(held.error());
    }
    planned(Expect::file, argument, *absolute);
    addHeldItem(providers, types.of("public.file-url"), URL::fileURLWithPath(*absolute));
    return {};
  };
  // A link, as --url gives one; a file URL names its file as a path does.
  auto addURL = [&](const ItemArgument& argument, URL url) -> std::expected<void, Error> {
    if (url.isFileURL()) {
      if (auto held = plan.heldCopies.holdIfStoredCopy(argument.name(), url.path(), views.wayTo(url.path()).resolved,
                                                       settings.latestWait);
          !held) {
        return std::unexpected(held.error());
      }
      planned(Expect::file, argument, url.path());
    } else {
      planned(Expect::link, argument, url.absoluteString());
    }
    addHeldItem(providers, types.of("public.url"), std::move(url));
    return {};
  };
  for (const ItemArgument& argument : line.items) {
    const std::string& value = argument.value;
    // Made only for a message: most shares need none.
    auto name = [&argument] { return argument.name(); };
    switch (argument.kind) {
      case ItemArgument::Kind::bare: {
        if (!isValidUTF8(value)) return std::unexpected(usage(name(), kNotUTF8));
        std::expected<BareItem, Error> found = lookUpBareItem(argument);
        if (!found) return std::unexpected(found.error());
        if (*found == BareItem::aFile) {
          if (auto added = addFile(argument); !added) return std::unexpected(added.error());
          break;
        }
        std::expected<std::optional<URL>, Error> url = shareableURL(*settings.files, argument, value, views);
        if (!url) return std::unexpected(url.error());
        if (*url) {
          if (auto added = addURL(argument, std::move(**url)); !added) return std::unexpected(added.error());
        } else {
          if (readsAsAPath(value)) {
            return std::unexpected(
                usage(name(), "No such file or directory; to share it as text, give --text " + shellQuoted(value)));
          }
          planned(Expect::text, argument, value);
          addHeldItem(providers, types.of("public.plain-text"), value);
        }
        break;
      }
      case ItemArgument::Kind::file:
      case ItemArgument::Kind::listedFile: {
        if (auto added = addFile(argument); !added) return std::unexpected(added.error());
        break;
      }
      case ItemArgument::Kind::url: {
        std::expected<std::optional<URL>, Error> url = shareableURL(*settings.files, argument, value, views);
        if (!url) return std::unexpected(url.error());
        if (!*url && !isASCII(value)) {
          // An IRI: what a browser shows, not yet what it sends.
          return std::unexpected(usage(name(),
                                       "not a URL: it is not ASCII, as a URL must be; give it percent-encoded "
                                       "(\"/パス\" as /%E3%83%91%E3%82%B9), with its host in punycode "
                                       "(\"例え.jp\" as xn--r8jz45g.jp)"));
        }
        if (!*url) return std::unexpected(usage(name(), "not an absolute URL with a scheme"));
        if (auto added = addURL(argument, std::move(**url)); !added) return std::unexpected(added.error());
        break;
      }
      case ItemArgument::Kind::text: {
        if (!isValidUTF8(value)) return std::unexpected(usage(name(), kNotUTF8));
        planned(Expect::text, argument, value);
        addHeldItem(providers, types.of("public.plain-text"), value);
        break;
      }
      case ItemArgument::Kind::data: {
        std::size_t equals = value.find('=');
        if (equals == std::string::npos) return std::unexpected(usage(name(), "expected TYPE=PATH"));
        std::string type = value.substr(0, equals);
        std::string path = value.substr(equals + 1);
        if (type.empty()) return std::unexpected(usage(name(), "the type identifier before \"=\" is empty"));
        if (!isValidUTF8(type)) return std::unexpected(usage(name(), "the type identifier is not valid UTF-8"));
        if (path.empty()) return std::unexpected(usage(name(), "the path after \"=\" is empty"));
        std::expected<std::shared_ptr<FileDataSource>, Error> source;
        if (path == "-") {
          if (standardInputTaken) return std::unexpected(usage(name(), "standard input can be shared only once"));
          standardInputTaken = true;
          if (settings.standardInputClosed) return std::unexpected(usage(name(), "standard input is closed"));
          source = FileDataSource::borrow(*settings.files, STDIN_FILENO, "standard input", settings.limits);
        } else {
          source = FileDataSource::open(*settings.files, path, settings.limits);
        }
        if (!source) return std::unexpected(usage(name(), source.error().why()));
        // A stream given under two names (-, /dev/stdin, one FIFO twice) would be split
        // between the two attachments, each getting a part.
        if (!(*source)->readsWholeEachTime()) {
          auto [earlier, first] =
              streams.try_emplace({(*source)->device(), (*source)->inode()}, plan.attachments.size());
          if (!first) {
            return std::unexpected(usage(name(), "is the same stream as " + plan.attachments[earlier->second].name() +
                                                     ", and a stream can be shared only once"));
          }
        }
        Data bytes = dataFromSource(*source);
        // The same bytes answer both kinds of request, so a type that conforms to text
        // or to a URL is converted from them as well. The data representation is the
        // type's own bytes; asked for as text, UTF-16 is made UTF-8 by the host first.
        using TextBytes = ProviderScript::TextBytes;
        TextBytes textBytes = textBytesOf(type);
        bool utf16 = textBytes != TextBytes::asTheyAre;
        providers.push_back({.types = types.of(type),
                             .item = LoadedItem(bytes),
                             .data = bytes,
                             .synchronous = deliveredInTheRequest(**source),
                             .urlBytes = ProviderScript::URLBytes::ofLocalFilesOnly,
                             .textBytes = textBytes,
                             .textMemory = utf16 ? settings.limits.memory : nullptr});
        planned(convertsToAPayload(type) ? Expect::fromBytes : Expect::stored, argument, {}, std::move(*source));
        break;
      }
    }
  }
  if (line.contentText) {
    if (!isValidUTF8(*line.contentText)) {
      return std::unexpected(usage("--content-text " + displayed(*line.contentText), kNotUTF8));
    }
    if (!line.contentText->empty()) plan.contentText = line.contentText;
  }
  if (std::uint64_t size = largest.size(plan.contentText); size > settings.largestManifest) {
    return std::unexpected(Error::refusal("the share", "is too large: its manifest could take " + sizeInWords(size) +
                                                           ", more than the " + sizeInWords(settings.largestManifest) +
                                                           " a receiver reads"));
  }
  // Moved into place: a vector made from a braced list would copy every provider.
  plan.script.inputItems.emplace().push_back(
      ItemScript{.attributedContentText = line.contentText, .attachments = std::move(providers)});
  plan.script.hostOpens = HostOpens::byOpener;
  plan.script.opener = line.opener;
  return plan;
}

std::optional<std::string> SharePlan::payloadOf(std::size_t index) const {
  const PlannedAttachment& attachment = attachments.at(index);
  if (attachment.expect != Expect::file && attachment.expect != Expect::link && attachment.expect != Expect::text) {
    return std::nullopt;
  }
  if (!script.inputItems || script.inputItems->empty() || !script.inputItems->front().attachments) return std::nullopt;
  std::optional<LoadedItem> item = script.inputItems->front().attachments->at(index).item.loaded();
  if (!item) return std::nullopt;
  if (const URL* url = std::get_if<URL>(&*item))
    return attachment.expect == Expect::file ? url->path() : url->absoluteString();
  if (std::string* text = std::get_if<std::string>(&*item)) return std::move(*text);
  return std::nullopt;
}

}  // namespace zarvo
