/*
 * Turns the argument vector into one alternative of `ReceiveCommandLine`, or into an `Error` that
 * says why it was refused; carrying the request out is left to the caller. A `Parser` declares the
 * options to CLI11 and owns the variables that parsing fills. `parseReceiveCommandLine` prepares
 * the arguments, lets CLI11 parse them, then applies the rules on combinations itself before it
 * picks the request. Those rules must run before the picking, which looks at one option at a time
 * and would otherwise ignore the rest. `receiveCommandLineOptionNames` reads its names from the
 * same `Parser` set-up, so the two cannot drift apart.
 */
#include "receive_command/receive_command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <vector>

#include "base/displayed.h"
#include "base/option_arguments.h"
#include "base/plain_decimal.h"

#include "version.h"

namespace zarvo {
namespace {

// --help, written out by hand (CLI11 only parses) and laid out as help2man reads it,
// since the manual page is made from this text (packaging/manual_pages.cmake): a
// heading ending in a colon over indented entries, whose text starts two spaces after
// the tag or on the next line; the option groups become the page's OPTIONS, "Exit
// status:" its EXIT STATUS, and "Environment:", "Files:" and "Examples:" (whose lines
// start with "$ ") sections of their own. At most 80 columns.
constexpr std::string_view kHelp = R"(Usage: zarvo-receive [OPTION]... LINK|MANIFEST
  or:  zarvo-receive --list
  or:  zarvo-receive --sweep DAYS
  or:  zarvo-receive --register [--replace]
  or:  zarvo-receive --unregister
  or:  zarvo-receive --handler
Receive a share that zarvo-share handed off: the handler of zarvo: links.

LINK is the link that zarvo-share opened, zarvo://share?manifest=PATH, and
MANIFEST that PATH itself, as zarvo-share and --list name it. Any program or web
page can open a zarvo: link, so both are checked strictly: the manifest must lie
directly in your share directory, be named share-UUID.json, be a regular file
of yours that nobody else can write, at most 1 GiB, and hold a manifest of
version 1; anything else is refused, and then nothing is run or removed.
Without options, one line says what the share holds. A share is taken once:
while one zarvo-receive holds it, any other is refused.

What to do with the share:
  --json                 print the share as JSON, {"manifest": PATH, "files":
                         [...], "text": [...], "urls": [...]}, instead of a line
  --exec PROGRAM         run PROGRAM (directly, without a shell) with that JSON
                         on its standard input
  --consume              then remove the manifest and the copies of data that
                         zarvo-share stored for it (but those another share
                         lists, by any path, or is sharing), once the share was
                         printed or PROGRAM exited with status 0; never any
                         other file

The share directory:
  --list                 list the shares waiting there, oldest first, each with
                         its age, its manifest and what it holds; nothing is
                         taken or removed
  --sweep DAYS           remove the shares older than DAYS (a decimal from 0 to
                         36525, e.g. 7 or 2.5) with their copies, and the copies
                         that old that no share lists, and print what went; a
                         share or another sweep in progress fails the sweep,
                         removing nothing

The desktop:
  --register             make zarvo-receive your handler of zarvo: links (a
                         desktop entry of yours, the default in your
                         mimeapps.list, every other line of which stays);
                         refused when another application is your handler;
                         when it fails, what it made is undone
  --replace              with --register: take the place of another
                         application's default, which it names
  --unregister           undo --register: remove your zarvo-receive.desktop and
                         the default that names it, and say what the default
                         was; another application's default stays
  --handler              print your handler of zarvo: links: the default whose
                         desktop entry exists and can be launched (a default
                         without one is nobody's handler, and --register takes
                         its place); none is a failure that says why

Other:
  -h, --help             print this help and exit
      --version          print the version and exit

Exit status:
  0  received, listed, swept, registered or unregistered, or a handler printed
  1  any other failure: no place for a share directory (neither XDG_DATA_HOME
     nor HOME is absolute), a sweep while a share or another sweep is in
     progress, a consume or sweep that another kept waiting for seconds, not
     enough memory, PROGRAM failed or could not start, the output, a removal or
     the registration failed
  2  refused: the command line, the link or the manifest, a share another
     receiver is taking, a data directory or share directory that is not yours
     alone or not a directory, or no share directory at all (nothing can have
     been handed off); nothing was run or removed. Also --register finding
     another application's handler, without --replace, and --register or
     --unregister finding a configuration or applications directory that is
     not yours alone: nothing was changed

Environment:
  XDG_DATA_HOME    the share directory is $XDG_DATA_HOME/ZarvoShare when this
                   is an absolute path; --register writes its entry below it
  HOME             otherwise, the share directory is ~/.local/share/ZarvoShare
  XDG_CONFIG_HOME  where --register records the default, in mimeapps.list
                   (~/.config/mimeapps.list when it is not an absolute path)
  XDG_*            a base directory variable that is empty or relative is
                   ignored, and unset for every program zarvo-receive runs

Files:
  ~/.local/share/ZarvoShare/share-UUID.json
                         a manifest, in the share directory, that a link names
  ~/.local/share/ZarvoShare/UUID.EXTENSION
                         a copy of data that zarvo-share stored; --consume and
                         --sweep remove these with their manifests
  ~/.local/share/ZarvoShare/.stored-copies.lock
                         where a share being made holds the copies it shares,
                         and a consume or sweep decides which copies go
  ~/.local/share/applications/zarvo-receive.desktop
                         your desktop entry, which --register writes, declaring
                         x-scheme-handler/zarvo; --unregister removes it
  ~/.config/mimeapps.list
                         where your default handler of zarvo: links is recorded
  /usr/share/applications/zarvo-receive.desktop
                         the installed desktop entry, which declares no scheme,
                         so that installing makes zarvo-receive nobody's handler

Examples:
  $ zarvo-receive --list
  $ zarvo-receive ~/.local/share/ZarvoShare/share-UUID.json
  $ zarvo-receive --json --consume LINK
  $ zarvo-receive --exec ./import-share --consume LINK
  $ zarvo-receive --sweep 7
  $ zarvo-receive --register --replace
  $ zarvo-receive --unregister
)";

// A century is plenty, and keeps every age representable.
constexpr double kLongestAgeInDays = 36525;

// `value` in quotes when `displayed` shows it as it is, so that blanks show.
std::string quoted(std::string_view value) {
  std::string shown = displayed(value);
  // The comparison is with the bytes as given: as soon as `displayed` changed anything, its own
  // rendering is returned without quotes, so quotes in a message mean that the text between them
  // is literal.
  return shown == value ? "\"" + shown + "\"" : shown;
}

// DAYS as a plain decimal, digits with perhaps a fraction ("7", "2.5"), from 0 to
// kLongestAgeInDays; nothing else (no blanks, sign, exponent, hexadecimal or unit),
// since a value read loosely ("" as 0) would sweep what the user meant to keep.
std::expected<std::chrono::seconds, Error> parseDays(std::string_view value) {
  // Shared by both ways a value can fail, so that text that is no number and a number out of range
  // get the same message. The 36525 here and in `kHelp` is written out by hand and has to change
  // together with `kLongestAgeInDays`.
  auto refused = [&value] {
    return std::unexpected(Error::refusal("--sweep " + quoted(value), "must be a number of days from 0 to 36525"));
  };
  std::optional<double> days = parsePlainDecimal(value);
  // The empty optional must be tested first, since `*days` may not be read without a value. The
  // upper limit is inclusive: 36525 passes, 36525.5 is refused. No lower limit is tested here,
  // because a plain decimal has no sign and so cannot fall below 0.
  if (!days || *days > kLongestAgeInDays) return refused();
  // Rounds to the nearest whole second: 2.5 days gives 216000, and 0.00001 days (0.864 s) gives 1.
  // The largest accepted value, 36525 * 86400 = 3155760000, is too big for 32 bits but fits the
  // `long long` that `llround` returns.
  return std::chrono::seconds(std::llround(*days * 86400));
}

// The parser, with the values it fills. The help is the text above, not CLI11's.
struct Parser {
  // CLI11 keeps references to the members passed here and writes to them during the parse, so a
  // `Parser` has to stay where it was built, and alive, until its values have been read.
  Parser() {
    app.set_help_flag("-h,--help");
    app.set_version_flag("--version", std::string("zarvo-receive ") + kVersion);
    // A name without dashes makes this a positional argument. It is not declared required, since
    // `--list` and the other modes go without it; `parseReceiveCommandLine` checks for it once the
    // modes are dealt with.
    shareOption = app.add_option("LINK", share);
    jsonOption = app.add_flag("--json", json);
    execOption = app.add_option("--exec", program);
    consumeOption = app.add_flag("--consume", consume);
    listOption = app.add_flag("--list", list);
    // Bound to a string rather than a number, so that `parseDays` sees the text as typed and
    // decides what counts as a number, instead of CLI11's own conversion.
    sweepOption = app.add_option("--sweep", days);
    registerOption = app.add_flag("--register", registration);
    replaceOption = app.add_flag("--replace", replace);
    unregisterOption = app.add_flag("--unregister", unregistration);
    handlerOption = app.add_flag("--handler", handler);
  }

  CLI::App app{"", "zarvo-receive"};
  std::string share, program, days;
  bool json = false, consume = false, list = false, registration = false, replace = false, unregistration = false,
       handler = false;
  // These pointers belong to `app` and are valid as long as it is. Their `count()` tells whether
  // an option was given at all, which the bound string cannot: it is empty both when the option is
  // absent and when its value is empty.
  CLI::Option* shareOption = nullptr;
  CLI::Option* jsonOption = nullptr;
  CLI::Option* execOption = nullptr;
  CLI::Option* consumeOption = nullptr;
  CLI::Option* listOption = nullptr;
  CLI::Option* sweepOption = nullptr;
  CLI::Option* registerOption = nullptr;
  CLI::Option* replaceOption = nullptr;
  CLI::Option* unregisterOption = nullptr;
  CLI::Option* handlerOption = nullptr;
};

}  // namespace

// Works in stages, each relying on the one before: prepare the arguments, parse, refuse bad
// combinations, then return the request for the single mode left, or a `ReceiveRequest` when no
// mode was given. The first problem found is the one reported.
std::expected<ReceiveCommandLine, Error> parseReceiveCommandLine(int argc, const char* const argv[]) {
  Parser parser;
  CLI::App& app = parser.app;
  // The kinds of options are taken from `app` itself, so an option added to `Parser` needs no
  // second list here. `arguments` has to outlive the parse below, which reads the argument vector
  // it holds.
  std::expected<ParserArguments, Error> arguments = argumentsForTheParser(argc, argv, optionKindsOf(app));
  if (!arguments) return std::unexpected(arguments.error());
  try {
    app.parse(arguments->argc(), arguments->argv());
  } catch (const CLI::CallForHelp&) {
    // CLI11 reports help and version by throwing, and both exception types derive from
    // `CLI::ParseError`, so their handlers must stand before that one or asking for help would
    // become a refusal. Leaving from here also skips the combination checks: `--help --list
    // --json` still gives the help.
    return ReceiveCommandLine(ReceiveHelp{std::string(kHelp)});
  } catch (const CLI::CallForVersion& version) {
    // `what()` is the string given to `set_version_flag`. The newline is added here, whereas
    // `kHelp` carries its own.
    return ReceiveCommandLine(ReceiveHelp{std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    // CLI11 quotes the argument at fault as it was given, raw bytes included.
    return std::unexpected(Error::refusal("", displayedMessage(error.what())));
  }

  // Checked here rather than declared to CLI11, which would list every exclusion in
  // the help.
  if (parser.json && parser.execOption->count() > 0) {
    // Tested before the modes, so `--list --json --exec PROGRAM` gets this message rather than the
    // one about `--list`.
    return std::unexpected(Error::refusal("--json and --exec", "only one of them"));
  }
  // `--replace` is left out on purpose: listed here, it would make the loop below refuse
  // `--register --replace`, the one combination in which it is allowed. It has its own check after
  // the loop.
  const std::vector<CLI::Option*> all = {parser.shareOption,    parser.jsonOption,       parser.execOption,
                                         parser.consumeOption,  parser.listOption,       parser.sweepOption,
                                         parser.registerOption, parser.unregisterOption, parser.handlerOption};
  // A mode must stand alone, so each one given is held against all the other options in the list.
  // The order of the two lists decides the wording, not the order typed: `--sweep 7 --list` is
  // refused as "--list: cannot be combined with --sweep".
  for (CLI::Option* mode :
       {parser.listOption, parser.sweepOption, parser.registerOption, parser.unregisterOption, parser.handlerOption}) {
    if (mode->count() == 0) continue;
    for (CLI::Option* other : all) {
      if (other != mode && other->count() > 0) {
        return std::unexpected(Error::refusal("", mode->get_name() + ": cannot be combined with " + other->get_name()));
      }
    }
  }

  // Also catches `--list --replace`, which the loop above lets through.
  if (parser.replace && !parser.registration) {
    return std::unexpected(Error::refusal("--replace", "goes only with --register"));
  }
  // From here on at most one mode is set, and no share option beside it, so the order of the tests
  // down to `--sweep` does not affect the result.
  if (parser.registration) {
    return ReceiveCommandLine(RegisterRequest{parser.replace ? AnotherDefault::replace : AnotherDefault::refuse});
  }
  if (parser.unregistration) return ReceiveCommandLine(UnregisterRequest{});
  if (parser.handler) return ReceiveCommandLine(HandlerRequest{});
  if (parser.list) return ReceiveCommandLine(ListRequest{});
  // Asks whether the option was given, not whether `days` has text: an empty DAYS must reach
  // `parseDays` and be refused there, not pass for a missing `--sweep`.
  if (parser.sweepOption->count() > 0) {
    std::expected<std::chrono::seconds, Error> age = parseDays(parser.days);
    if (!age) return std::unexpected(age.error());
    return ReceiveCommandLine(SweepRequest{*age});
  }
  // No mode was given, so a share is needed. `--json`, `--exec` or `--consume` without one ends
  // here too. The text of the link is not examined; it is passed on as typed.
  if (parser.shareOption->count() == 0) {
    return std::unexpected(Error::refusal("",
                                          "a LINK or MANIFEST to receive is required (or --list, --sweep, "
                                          "--register, --unregister, --handler)"));
  }
  // The other fields keep their defaults, so a bare LINK asks for the summary line and leaves the
  // share in place.
  ReceiveRequest request{.share = parser.share};
  if (parser.execOption->count() > 0) {
    // An empty value counts as given, so it is refused here instead of going on as a request to
    // run a program with no name.
    if (parser.program.empty()) return std::unexpected(Error::refusal("--exec", "must name a program"));
    request.output = ReceiveRequest::Output::program;
    request.program = parser.program;
  } else if (parser.json) {
    request.output = ReceiveRequest::Output::json;
  }
  // Independent of the output chosen: `--consume` goes with the summary line as well as with
  // `--json` or `--exec`.
  if (parser.consume) request.afterwards = ReceiveRequest::Afterwards::consume;
  return ReceiveCommandLine(std::move(request));
}

// Builds a `Parser` only to read its declarations; nothing is parsed. The temporary lives until
// the full expression ends, and the names are returned by value, so they do not depend on it
// afterwards.
std::vector<std::string> receiveCommandLineOptionNames() { return optionNamesOf(Parser().app); }

}  // namespace zarvo
