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

// Laid out as help2man reads it, since the manual page is made from this text: a
// heading ending in a colon, then indented entries with their text two spaces after the
// tag; "Environment:", "Files:" and "Examples:" (in the footer, after the options)
// become the page's sections, and examples start with "$ ".
constexpr const char* kDescription =
    "Share files, links and text with the Zarvo main application.\n"
    "\n"
    "Each ITEM becomes one attachment, in order: an existing file or directory is shared as\n"
    "a file, an absolute URL with a scheme as a link, anything else as text. The share is\n"
    "written as a manifest into the share directory ($XDG_DATA_HOME/ZarvoShare, or\n"
    "~/.local/share/ZarvoShare; made 0700, its files 0600) and handed to the main\n"
    "application by opening zarvo://share?manifest=<path> with the desktop's URL handler.\n"
    "A file is named by its absolute path, as given (never resolved across a symbolic\n"
    "link); --data bytes are copied into the share directory. Everything that can be\n"
    "checked is checked before anything is shared; an attachment that gives nothing during\n"
    "the share is named on standard error, with the reason. A share that was handed off is\n"
    "summed up on standard output, one that was not says why on standard error.\n"
    "\n"
    "Limits: a --data input whose size is not known in advance (a pipe, standard input, a\n"
    "device) is read up to --stream-limit bytes (4G unless raised); texts and links read\n"
    "from --data take at most 128 MiB in all; a share whose manifest could pass 1 GiB is\n"
    "refused; a scenario file is at most 64 MiB. --timeout counts from the start and\n"
    "covers reading the input; output whose reader stops reading is given up once the\n"
    "time-out has passed.\n"
    "\n"
    "Exit status:\n"
    "  0  handed off whole: the link was opened (by the desktop's URL handler, or an\n"
    "     application that the desktop's application registry started for it) and every\n"
    "     attachment reached the manifest\n"
    "  1  not handed off: nothing to share, no share directory of this user's own, or no\n"
    "     application opened the link\n"
    "  2  usage error or bad input, found before anything was shared; nothing is written\n"
    "  3  the share did not finish within --timeout\n"
    "  4  handed off, but not whole: an attachment gave nothing (each is named), or the\n"
    "     summary or report could not be written after the hand-off\n"
    "\n"
    "When several apply, the first of 2, 3, 1, 4 wins. With --scenario: 0 the scenario\n"
    "ran, 2 a bad scenario file, 3 the time-out, 1 the report could not be written.";

constexpr const char* kFooter =
    "Environment:\n"
    "  XDG_DATA_HOME  The share directory is $XDG_DATA_HOME/ZarvoShare when this is an\n"
    "                 absolute path.\n"
    "  HOME           Otherwise the share directory is $HOME/.local/share/ZarvoShare.\n"
    "  DISPLAY        The desktop session in which xdg-open finds the zarvo: URL handler.\n"
    "\n"
    "Files:\n"
    "  share-UUID.json       A manifest, in the share directory: the JSON object\n"
    "                        {\"version\":1,\"files\":[...],\"text\":[...],\"urls\":[...]}.\n"
    "  UUID.EXTENSION        The bytes of one --data item, in the share directory, under\n"
    "                        the type's file name extension (dat when the type has none).\n"
    "  ../share/zarvo-share/bundle/Info.plist\n"
    "                        The extension's property list, found from the command's own\n"
    "                        directory: it names the principal class.\n"
    "\n"
    "Examples:\n"
    "  $ zarvo-share report.pdf https://example.com/a \"a note\"\n"
    "  $ zarvo-share --text https://example.com/a --file ./notes\n"
    "  $ cat photo.png | zarvo-share --data public.png=-\n"
    "  $ zarvo-share --scenario scenario.json --report report.json\n";

// A size as --stream-limit takes it: decimal digits, then nothing or one of K, M, G
// (powers of 1024, either case, with an optional "B" or "iB"). None for anything else,
// a sign, blanks or a value past 2^64 - 1 included, so that no size is read as another.
std::optional<std::uint64_t> parseSize(std::string_view text) {
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) return std::nullopt;
  std::string suffix(end, text.data() + text.size());
  for (char& c : suffix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  static const std::map<std::string, unsigned> kShifts = {
      {"", 0},   {"B", 0},   {"K", 10},  {"KB", 10}, {"KIB", 10}, {"M", 20},
      {"MB", 20}, {"MIB", 20}, {"G", 30}, {"GB", 30}, {"GIB", 30},
  };
  auto shift = kShifts.find(suffix);
  if (shift == kShifts.end()) return std::nullopt;
  if (value > (std::numeric_limits<std::uint64_t>::max() >> shift->second)) return std::nullopt;
  return value << shift->second;
}

// SECONDS as --timeout takes it: a plain decimal from a millisecond to a year (which
// keeps the deadline representable).
std::optional<double> parseSeconds(std::string_view text) {
  constexpr double kShortest = 0.001;
  constexpr double kLongest = 365.0 * 24 * 3600;
  std::optional<double> seconds = parsePlainDecimal(text);
  if (!seconds || *seconds < kShortest || *seconds > kLongest) return std::nullopt;
  return seconds;
}

}  // namespace

std::string ItemArgument::name() const {
  switch (kind) {
    case Kind::bare: return displayed(value);
    case Kind::listedFile: return displayed(value);
    case Kind::file: return "--file " + displayed(value);
    case Kind::url: return "--url " + displayed(value);
    case Kind::text: return "--text " + displayed(value);
    case Kind::data: return "--data " + displayed(value);
  }
  return displayed(value);
}

std::expected<CommandRequest, Error> parseCommandLine(int argc, const char* const argv[]) {
  CLI::App app(kDescription, "zarvo-share");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string("zarvo-share ") + kVersion, "Print the version and exit");
  app.footer(kFooter);
  app.get_formatter()->column_width(30);

  std::vector<std::string> bare, files, urls, texts, data;
  CommandLine line;
  std::string opener;
  auto* bareOption = app.add_option("ITEM", bare, "A file or directory, an absolute URL, or text (see above)");
  auto* fileOption = app.add_option("--file", files, "Share PATH as a file (e.g. --file ./report.pdf)")
                         ->type_name("PATH")
                         ->allow_extra_args(false);
  auto* urlOption = app.add_option("--url", urls, "Share URL as a link (e.g. --url https://example.com/a)")
                        ->type_name("URL")
                        ->allow_extra_args(false);
  bool filesOnly = false;
  auto* filesFlag = app.add_flag("--files", filesOnly,
                                 "Every ITEM after this is a file, as if each were given with --file (what a file "
                                 "manager passes: e.g. --files -- %F)");
  auto* textOption = app.add_option("--text", texts, "Share TEXT as text, even if it names a file or a URL")
                         ->type_name("TEXT")
                         ->allow_extra_args(false);
  auto* dataOption =
      app.add_option("--data", data,
                     "Share the raw bytes of PATH (- for standard input) under the type identifier TYPE "
                     "(e.g. --data public.png=photo.png)")
          ->type_name("TYPE=PATH")
          ->allow_extra_args(false);
  app.add_option("--content-text", line.contentText,
                 "The shared item's own text, used when no attachment gives anything (e.g. --content-text \"hi\")")
      ->type_name("TEXT");
  app.add_option("--opener", opener,
                 "The host's program that opens the hand-off link, given the link as its one argument "
                 "(default: xdg-open; e.g. --opener ./open-link). When it fails, the workspace is asked: "
                 "the desktop's application registry (GIO), which needs no display")
      ->type_name("PROGRAM");
  app.add_flag("--notify", line.notify,
               "Also tell the desktop how the share ended, as a notification (for a share started "
               "from a menu, where nobody reads the output); waits at most 2 s for the service, after the share");
  app.add_flag("--json", line.json, "Print the host's report as JSON instead of a sentence");
  app.add_option("--report", line.reportFile, "Also write the host's report as JSON to FILE (e.g. --report out.json)")
      ->type_name("FILE");
  std::optional<std::string> timeout;
  app.add_option("--timeout", timeout,
                 "Give up after SECONDS from the start, reading the input included (default 30; e.g. --timeout 5 "
                 "or 0.5)")
      ->type_name("SECONDS");
  std::optional<std::string> streamLimit;
  app.add_option("--stream-limit", streamLimit,
                 "Read at most SIZE bytes (K, M, G: powers of 1024) from a --data pipe, standard input or device (default 4G; e.g. "
                 "--stream-limit 16G)")
      ->type_name("SIZE");
  app.add_flag("--require-sandbox", line.requireSandbox,
               "Fail (1, before anything is written) when the share cannot run in the sandbox its entitlements "
               "ask for (Landlock, Linux 5.13 or later); without it the share runs with what the kernel offers");
  app.add_option("--scenario", line.scenarioFile,
                 "Play the host scripted by FILE instead of sharing ITEMs, and print what the host saw "
                 "(e.g. --scenario scenario.json)")
      ->type_name("FILE");

  std::expected<ParserArguments, Error> arguments = argumentsForTheParser(argc, argv, optionKindsOf(app));
  if (!arguments) return std::unexpected(arguments.error());
  try {
    app.parse(arguments->argc(), arguments->argv());
  } catch (const CLI::CallForHelp&) {
    return CommandRequest(HelpRequest{app.help()});
  } catch (const CLI::CallForVersion& version) {
    return CommandRequest(HelpRequest{std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    // CLI11 quotes the argument at fault as it was given, raw bytes included.
    return std::unexpected(Error::refusal("", displayedMessage(error.what())));
  }

  if (timeout) {
    std::optional<double> seconds = parseSeconds(*timeout);
    if (!seconds) {
      return std::unexpected(Error::refusal("--timeout " + displayed(*timeout),
                                            "must be a number of seconds from 0.001 to a year (31536000), in digits "
                                            "(e.g. 5 or 0.5)"));
    }
    line.timeoutSeconds = *seconds;
  }
  if (streamLimit) {
    std::optional<std::uint64_t> size = parseSize(*streamLimit);
    if (!size || *size == 0) {
      return std::unexpected(Error::refusal("--stream-limit " + displayed(*streamLimit),
                                            "must be a size from 1 byte to 2^64 - 1: digits, then K, M, G or "
                                            "nothing (e.g. 512M)"));
    }
    line.streamLimit = *size;
  }
  if (app.count("--opener") > 0) {
    if (opener.empty()) return std::unexpected(Error::refusal("--opener", "must name a program"));
    line.opener = {opener};
  }

  // The attachments keep the order in which they stand on the command line, whatever
  // option brought each one.
  // Each value is moved out of its option's list: a share of 100,000 texts holds each
  // once more for no one otherwise.
  const std::map<const CLI::Option*, std::pair<ItemArgument::Kind, std::vector<std::string>*>> sources = {
      {bareOption, {ItemArgument::Kind::bare, &bare}},   {fileOption, {ItemArgument::Kind::file, &files}},
      {urlOption, {ItemArgument::Kind::url, &urls}},     {textOption, {ItemArgument::Kind::text, &texts}},
      {dataOption, {ItemArgument::Kind::data, &data}},
  };
  std::map<const CLI::Option*, std::size_t> taken;
  line.items.reserve(bare.size() + files.size() + urls.size() + texts.size() + data.size());
  bool afterFiles = false;
  for (const CLI::Option* option : app.parse_order()) {
    if (option == filesFlag) afterFiles = true;
    auto source = sources.find(option);
    if (source == sources.end()) continue;
    auto [kind, values] = source->second;
    if (kind == ItemArgument::Kind::bare && afterFiles) kind = ItemArgument::Kind::listedFile;
    std::size_t& next = taken[option];
    if (next < values->size()) line.items.push_back({kind, std::move((*values)[next++])});
  }

  if (line.scenarioFile && (!line.items.empty() || line.contentText)) {
    return std::unexpected(Error::refusal("--scenario", "cannot be combined with items to share"));
  }
  return CommandRequest(std::move(line));
}

bool asksForNotification(int argc, const char* const argv[]) {
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (argument == "--") return false;
    if (argument == "--notify") return true;
  }
  return false;
}

}  // namespace zarvo
