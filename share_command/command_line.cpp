/*
 * Turns the arguments of zarvo-share into one request: help or version text to print, a notice
 * that nothing was given to share, or a filled-in command line, with an error when something is
 * refused. CLI11 collects the values of each option in a list of its own; a second pass over the
 * order in which the options stood merges those lists into one sequence of attachments. Sizes and
 * times stay text until the parse is over, so that their refusals are worded here. Checks across
 * several options come last, as they need the merged sequence.
 */
#include "share_command/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>

#include "base/displayed.h"
#include "base/option_arguments.h"
#include "base/plain_decimal.h"
#include "version.h"

namespace zarvo {
namespace {

// The usage lines that --help begins with, which a command line that shares nothing
// gets too.
constexpr std::string_view kUsage = R"(Usage: zarvo-share [OPTION]... [ITEM]...
  or:  zarvo-share --scenario FILE [OPTION]...
)";

// The rest of --help, written out by hand (CLI11 only parses) and laid out as help2man
// reads it, since the manual page is made from this text (packaging/manual_pages.cmake):
// a heading ending in a colon over indented entries, whose text starts two spaces
// after the tag or on the next line; the option groups become the page's OPTIONS,
// "Exit status:" its EXIT STATUS, and "Environment:", "Files:" and "Examples:" (whose
// lines start with "$ ") sections of their own. At most 80 columns.
constexpr std::string_view kHelpAfterUsage = R"(Share files, links and text with the Zarvo main application.

Each ITEM is one attachment, in the order given: an existing file or directory
is shared as a file, an absolute URL with a scheme (https://example.com/a,
mailto:me@example.com) as a link, and anything else as text, except a name that
reads as a path but names nothing (./notes, report.pdf), which is refused as a
typo. The share is written as a manifest into your share directory and handed
off by opening its link, zarvo://share?manifest=PATH, with the desktop's URL
handler (xdg-open), or, when that fails, through the desktop's application
registry. Some application must handle zarvo: links: the main application, or
zarvo-receive once you have run zarvo-receive --register. A share that was
handed off is summed up on standard output, with its link; one that was not
says why on standard error. Whatever can be checked is checked first: a share
is refused whole, with nothing written, rather than handed off in part.

A share is yours, whole and taken once, as Zarvo Share's docs/receiver.md
tells: an attachment that gave nothing is named (status 4).

What to share:
  --file PATH            share PATH as a file (a file or a directory)
  --files                share every ITEM after it as a file, as with --file
                         (what a file manager passes: --files -- %F)
  --files-from FILE      share each path that FILE (- for standard input) lists
                         as a file, as with --files: paths each ending in a NUL
                         byte, as find -print0 writes them, as many as the
                         manifest takes (arguments are limited to about 2 MiB
                         in all); an empty name, a name that is not UTF-8 and a
                         list whose last byte is not NUL are refused, naming
                         the item's number and its byte offset
  --url URL              share URL as a link
  --text TEXT            share TEXT as text, even if it names a file or a URL
  --data TYPE=PATH       share the bytes of PATH (- for standard input) as data
                         of the type identifier TYPE, copied into the share
                         directory (e.g. --data public.png=photo.png); under a
                         text type they are shared as text, in UTF-8, or in
                         UTF-16 under public.utf16-plain-text and
                         public.utf16-external-plain-text (in the order of a
                         byte-order mark, else the machine's order, or
                         big-endian under the external type)
  --content-text TEXT    the text of the shared item itself, shared when no
                         attachment gives anything

Where it goes:
  --opener PROGRAM       open the link with PROGRAM, given the link as its one
                         argument, instead of xdg-open; when it fails, the
                         desktop's application registry (GIO) is asked, which
                         needs no display; what PROGRAM prints (the first
                         64 KiB) is shown after the share, unless the registry
                         opened the link; it prints through its descriptors
                         (>&2), not by opening /dev/stdout or /dev/stderr again

Output:
  --json                 print the report of what the share did, as JSON,
                         instead of the summary
  --report FILE          also write that report to FILE
  --notify               also tell the desktop how the share ended, as a
                         notification (for a share started from a menu); waits
                         at most 2 seconds for the notification service

Limits:
  --timeout SECONDS      give up after SECONDS from the start, reading the input
                         included (default 30, e.g. 0.5); output that nobody
                         reads is given up a second after that
  --stream-limit SIZE    read at most SIZE bytes from a --data pipe, standard
                         input or device (default 4G; K, M, G: powers of 1024)
  Texts and links read from --data, and the UTF-8 made of UTF-16 texts, take
  at most 128 MiB in all, a share whose manifest could pass 1 GiB is refused,
  and a scenario file is at most 64 MiB.

Sandbox:
  --require-sandbox      fail (status 1, with nothing written) when the share
                         cannot be confined as the extension's entitlements ask
  The share confines itself in two layers: it reads only the files it was
  given and its bundle, writes only in the share directory and runs nothing
  itself (a broker started first opens the link). Landlock keeps out files
  (Linux 5.13), TCP (6.7), signals and abstract sockets (6.12), pathname UNIX
  sockets (Landlock ABI 9) and UDP (ABI 10); a seccomp filter keeps out
  running any program, new sockets, hard links, namespaces, mounts, typing
  into or reconfiguring the terminal, bpf, perf events, keyrings, io_uring,
  kernel modules, kexec, I/O ports, the kernel log, the machine's settings
  (reboot, swap, clocks, its name, accounting, freezing a file system),
  watching files, and changing other processes' limits or scheduling, as root
  too. Without a layer (an older kernel, a container that forbids it) the
  share goes on with the other unless --require-sandbox is given. --json tells
  what was in force.

Other:
  --scenario FILE        instead of sharing, play the sharing application that
                         FILE scripts and print what it saw (for testing)
  -h, --help             print this help and exit
      --version          print the version and exit

Exit status:
  0  handed off whole: an application opened the link, and every attachment
     reached the manifest
  1  not handed off: no share directory of your own, no sandbox with
     --require-sandbox, or no application opened the link (none handles zarvo:
     links, or the one that does failed); the manifest stays until
     zarvo-receive --consume or --sweep removes it
  2  refused: the command line (nothing to share included), a link or the
     input (a missing file, a typo, text that is not UTF-8, ...); nothing was
     written or run
  3  the share did not finish within --timeout
  4  handed off, but not whole: an attachment gave nothing (each is named on
     standard error), or the summary or the report could not be written
  When several apply, the first of 2, 3, 1, 4 is the status. With --scenario:
  0 it ran, 2 a bad scenario file, 3 the time-out, 1 the report not written.

Environment:
  XDG_DATA_HOME  the share directory is $XDG_DATA_HOME/ZarvoShare when this is
                 an absolute path
  HOME           otherwise, the share directory is ~/.local/share/ZarvoShare
  DISPLAY        the desktop session in which xdg-open finds the handler of
                 zarvo: links; without one, the application registry is asked
  PATH           where xdg-open, or the PROGRAM of --opener, is looked up
  XDG_*          a base directory variable that is empty or relative is
                 ignored, and unset for every program zarvo-share runs

Files:
  ~/.local/share/ZarvoShare/share-UUID.json
                         a manifest: {"files":[...],"text":[...],"urls":[...],
                         "version":1}, made 0600 in a directory made 0700
  ~/.local/share/ZarvoShare/UUID.EXTENSION
                         the bytes of one --data item, under its type's file
                         name extension (dat when it has none)
  /usr/share/zarvo-share/bundle/Info.plist
                         the extension's settings, read at every start; for a
                         command installed elsewhere, PREFIX/share/zarvo-share/
                         beside PREFIX/bin/zarvo-share

Examples:
  $ zarvo-share report.pdf https://example.com/a "a note"
  $ zarvo-share --text report.pdf --file ./notes
  $ cat photo.png | zarvo-share --data public.png=-
  $ find . -name '*.pdf' -print0 | zarvo-share --files-from -
  $ zarvo-share --json --timeout 5 ./notes
  $ zarvo-receive --register
)";

// A size as --stream-limit takes it: decimal digits, then nothing or one of K, M, G
// (powers of 1024, either case, with an optional "B" or "iB"). None for anything else,
// a sign, blanks or a value past 2^64 - 1 included, so that no size is read as another.
std::optional<std::uint64_t> parseSize(std::string_view text) {
  // The cast matters: isdigit is undefined for a negative char, which a byte above 127 can be. An
  // empty text is refused first, as front() needs a character.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint64_t value = 0;
  // Reads as many digits as there are and leaves end at the first other character. A number too
  // large for 64 bits comes back as an error, not as a wrapped value.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  std::string suffix(end, text.data() + text.size());
  // Upper case on both sides lets one table serve all spellings: "k", "Kb" and "kib" are looked up
  // as "K", "KB" and "KIB".
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // How far each suffix shifts the number to the left; 10 bits make a factor of 1024.
  static const std::map<std::string, unsigned> kShifts = {
      {"", 0},    {"B", 0},    {"K", 10}, {"KB", 10}, {"KIB", 10}, {"M", 20},
      {"MB", 20}, {"MIB", 20}, {"G", 30}, {"GB", 30}, {"GIB", 30},
  };
  // The whole rest must be a suffix, so "10T", "4 G" and "1.5G" are refused rather than read up to
  // the part that makes sense.
  auto shift = kShifts.find(suffix);
  if (shift == kShifts.end()) return std::nullopt;
  // Tested before the shift, which would drop the high bits silently. For G the largest number is
  // 17179869183; one more would reach 2^64.
  if (value > (std::numeric_limits<std::uint64_t>::max() >> shift->second)) return std::nullopt;
  // For "512M" this is 512 shifted by 20, or 536870912. A plain 0 passes here and is refused by
  // the caller.
  return value << shift->second;
}

// SECONDS as --timeout takes it: a plain decimal from a millisecond to a year (which
// keeps the deadline representable).
std::optional<double> parseSeconds(std::string_view text) {
  constexpr double kShortest = 0.001;
  // Comes to 31536000, the figure that the refusal in parseCommandLine and its text spell out;
  // they have to change together.
  constexpr double kLongest = 365.0 * 24 * 3600;
  std::optional<double> seconds = parsePlainDecimal(text);
  if (!seconds || *seconds < kShortest || *seconds > kLongest) return std::nullopt;
  return seconds;
}

}  // namespace

// Names the list in messages in the form the user typed, with the file name passed through
// displayed.
std::string FileList::name() const { return "--files-from " + displayed(file); }

// Gives an item the words by which the user can find it on the command line. A bare item and one
// after --files had no option right before them, so they are named by their value alone.
std::string ItemArgument::name() const {
  switch (kind) {
    case Kind::bare: return displayed(value);
    case Kind::listedFile: return displayed(value);
    case Kind::file: return "--file " + displayed(value);
    case Kind::url: return "--url " + displayed(value);
    case Kind::text: return "--text " + displayed(value);
    case Kind::data: return "--data " + displayed(value);
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler can warn when a new kind is not handled there.
  return displayed(value);
}

// The parser, with the values it fills. The help is the text above, not CLI11's.
struct Parser {
  // CLI11 keeps references to the members bound here and writes to them during the parse, so the
  // object must stay in place and outlive it.
  Parser() {
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", std::string("zarvo-share ") + kVersion);
    // The option pointers are kept because the parse order is told in the same pointers, which is
    // how each occurrence is matched to its list later.
    bareOption = app.add_option("ITEM", bare);
    // An option bound to a vector would otherwise take every argument that follows. With this,
    // "--file a b" gives a to --file and leaves b as an ITEM, and each occurrence brings exactly
    // one value.
    fileOption = app.add_option("--file", files)->allow_extra_args(false);
    urlOption = app.add_option("--url", urls)->allow_extra_args(false);
    filesFlag = app.add_flag("--files", filesOnly);
    textOption = app.add_option("--text", texts)->allow_extra_args(false);
    dataOption = app.add_option("--data", data)->allow_extra_args(false);
    filesFromOption = app.add_option("--files-from", fileLists)->allow_extra_args(false);
    app.add_option("--content-text", line.contentText);
    // Kept out of the command line until it is checked, as are the time-out and the stream limit
    // below; the options bound to line directly need no further check of their value.
    app.add_option("--opener", opener);
    app.add_flag("--notify", line.notify);
    app.add_flag("--json", line.json);
    app.add_option("--report", line.reportFile);
    app.add_option("--timeout", timeout);
    app.add_option("--stream-limit", streamLimit);
    app.add_flag("--require-sandbox", line.requireSandbox);
    app.add_option("--scenario", line.scenarioFile);
  }

  CLI::App app{"", "zarvo-share"};
  CommandLine line;
  // One list for each option that can be repeated, in the order of its own occurrences. The order
  // between the lists is known only from the parser.
  std::vector<std::string> bare, files, urls, texts, data, fileLists;
  bool filesOnly = false;
  std::string opener;
  // Held as text, and empty when the option was not given, so that the defaults of line stay
  // untouched.
  std::optional<std::string> timeout, streamLimit;
  // The pointers belong to app, and are valid as long as it is.
  CLI::Option* bareOption = nullptr;
  CLI::Option* fileOption = nullptr;
  CLI::Option* urlOption = nullptr;
  CLI::Option* filesFlag = nullptr;
  CLI::Option* textOption = nullptr;
  CLI::Option* dataOption = nullptr;
  CLI::Option* filesFromOption = nullptr;
};

namespace {

// A refusal of a command line that reads standard input twice: a --files-from - beside
// another, or beside a --data TYPE=-, would split the input between them.
std::optional<Error> standardInputReadTwice(const CommandLine& line) {
  auto fromStandardInput = [](const FileList& list) { return list.file == "-"; };
  // Only the exact name "-" means standard input; "./-" is a file of that name.
  std::size_t lists = std::ranges::count_if(line.fileLists, fromStandardInput);
  if (lists == 0) return std::nullopt;
  if (lists > 1) return Error::refusal("--files-from -", "standard input can be read only once");
  for (const ItemArgument& item : line.items) {
    // The first equals sign parts the type from the path, so "public.png=-" leaves "-". The test
    // for npos is needed: npos + 1 wraps to 0, and a value of just "-", with no type, would count
    // as a match.
    std::size_t equals = item.value.find('=');
    if (item.kind == ItemArgument::Kind::data && equals != std::string::npos &&
        std::string_view(item.value).substr(equals + 1) == "-") {
      return Error::refusal("--files-from -",
                            "standard input can be read only once, and " + item.name() + " reads it too");
    }
  }
  return std::nullopt;
}

}  // namespace

// The steps depend on their order: the parse fills the lists, the single values are checked, the
// attachments are merged, and only then can the options be checked against each other. The first
// thing found wrong is the one refused.
std::expected<CommandRequest, Error> parseCommandLine(int argc, const char* const argv[]) {
  Parser parser;
  CLI::App& app = parser.app;
  CommandLine& line = parser.line;
  // The preparation is given the kinds of the options that app has, so the parser is built first.
  // The result holds the argument array and must live until the parse below is done.
  std::expected<ParserArguments, Error> arguments = argumentsForTheParser(argc, argv, optionKindsOf(app));
  if (!arguments) return std::unexpected(arguments.error());
  // CLI11 reports help and version by exceptions that derive from ParseError, so their handlers
  // must stand before the general one, or both would come out as refusals.
  try {
    app.parse(arguments->argc(), arguments->argv());
  } catch (const CLI::CallForHelp&) {
    return CommandRequest(HelpRequest{std::string(kUsage) + std::string(kHelpAfterUsage)});
  } catch (const CLI::CallForVersion& version) {
    // The text of this exception is the version line set in Parser, which has no line end of its
    // own.
    return CommandRequest(HelpRequest{std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    // CLI11 quotes the argument at fault as it was given, raw bytes included.
    return std::unexpected(Error::refusal("", displayedMessage(error.what())));
  }

  if (parser.timeout) {
    std::optional<double> seconds = parseSeconds(*parser.timeout);
    if (!seconds) {
      return std::unexpected(Error::refusal("--timeout " + displayed(*parser.timeout),
                                            "must be a number of seconds from 0.001 to a year (31536000), in digits "
                                            "(e.g. 5 or 0.5)"));
    }
    line.timeoutSeconds = *seconds;
  }
  if (parser.streamLimit) {
    std::optional<std::uint64_t> size = parseSize(*parser.streamLimit);
    // Zero is a well-formed size to parseSize, but the limit has to be at least one byte, so it is
    // refused here with the same words.
    if (!size || *size == 0) {
      return std::unexpected(Error::refusal("--stream-limit " + displayed(*parser.streamLimit),
                                            "must be a size from 1 byte to 2^64 - 1: digits, then K, M, G or "
                                            "nothing (e.g. 512M)"));
    }
    line.streamLimit = *size;
  }
  // The count tells an option that was not given from one given an empty string, which
  // parser.opener alone cannot: the first keeps the default, the second is refused.
  if (app.count("--opener") > 0) {
    if (parser.opener.empty()) return std::unexpected(Error::refusal("--opener", "must name a program"));
    line.opener = {parser.opener};
  }

  // The attachments keep the order in which they stand on the command line, whatever
  // option brought each one.
  // Each value is moved out of its option's list: a share of 100,000 texts holds each
  // once more for no one otherwise.
  const std::map<const CLI::Option*, std::pair<ItemArgument::Kind, std::vector<std::string>*>> sources = {
      {parser.bareOption, {ItemArgument::Kind::bare, &parser.bare}},
      {parser.fileOption, {ItemArgument::Kind::file, &parser.files}},
      {parser.urlOption, {ItemArgument::Kind::url, &parser.urls}},
      {parser.textOption, {ItemArgument::Kind::text, &parser.texts}},
      {parser.dataOption, {ItemArgument::Kind::data, &parser.data}},
  };
  // How many values of each option have been used. A counter starts at 0 when its option is first
  // looked up.
  std::map<const CLI::Option*, std::size_t> taken;
  line.items.reserve(parser.bare.size() + parser.files.size() + parser.urls.size() + parser.texts.size() +
                     parser.data.size());
  bool afterFiles = false;
  std::size_t listsTaken = 0;
  // The parser lists an option once for each time it occurred, left to right. For "a --text b
  // --files c --files-from L" the items become a as bare, b as text and c as a listed file, and
  // the list L is noted at position 3.
  for (const CLI::Option* option : app.parse_order()) {
    // The flag works from where it stands: items before it stay bare, and those after it become
    // files.
    if (option == parser.filesFlag) afterFiles = true;
    if (option == parser.filesFromOption && listsTaken < parser.fileLists.size()) {
      // Beside its name, a list keeps the number of items ahead of it, so that its paths can take
      // their place among them in the order given.
      line.fileLists.push_back({std::move(parser.fileLists[listsTaken++]), line.items.size()});
    }
    auto source = sources.find(option);
    // Options that bring no attachment, such as --json, are in the parse order too and end here.
    if (source == sources.end()) continue;
    // The pair is copied, so changing kind on the next line holds for this one item and leaves the
    // table as it is.
    auto [kind, values] = source->second;
    // Only bare items change: a --url or --text after --files still means what it says.
    if (kind == ItemArgument::Kind::bare && afterFiles) kind = ItemArgument::Kind::listedFile;
    std::size_t& next = taken[option];
    // The counter moves on with each value taken, so the second --text gets the second text. The
    // bound is tested first, so an occurrence without a value left adds nothing.
    if (next < values->size()) line.items.push_back({kind, std::move((*values)[next++])});
  }

  // A scenario supplies the input itself. The text of the shared item counts as something to
  // share, like any item or list.
  if (line.scenarioFile && (!line.items.empty() || !line.fileLists.empty() || line.contentText)) {
    return std::unexpected(Error::refusal("--scenario", "cannot be combined with items to share"));
  }
  if (std::optional<Error> twice = standardInputReadTwice(line)) return std::unexpected(*twice);
  // Tested after the scenario, which needs no items. A --content-text alone is enough to share,
  // and so is a --files-from, whose file has not been read yet at this point.
  if (!line.scenarioFile && line.items.empty() && line.fileLists.empty() && !line.contentText) {
    return CommandRequest(NothingToShare{});
  }
  // Moved, not copied, as the parser that holds it ends with this function and the items may be
  // many.
  return CommandRequest(std::move(line));
}

// The names are asked of a parser built for this call alone, so they cannot differ from the
// options that are really parsed.
std::vector<std::string> commandLineOptionNames() { return optionNamesOf(Parser().app); }

// The view is of a constant that lasts as long as the program, so callers may keep it.
std::string_view commandUsage() { return kUsage; }

// Looks at the raw arguments without the parser, so it can answer also for a command line that
// parseCommandLine refuses.
bool asksForNotification(int argc, const char* const argv[]) {
  // Starts at 1, as the first argument is the program's own name.
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    // What follows "--" is items, so in "-- --notify" the second word is something to share and
    // not the option.
    if (argument == "--") return false;
    if (argument == "--notify") return true;
  }
  return false;
}

}  // namespace zarvo
