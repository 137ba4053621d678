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

// Laid out as help2man reads it, since the manual page is made from this text: the
// footer's "Environment:", "Files:" and "Examples:" become the page's sections, and
// examples start with "$ ".
constexpr const char* kDescription =
    "Receive a share that Zarvo Share handed off: the handler of zarvo: links.\n"
    "\n"
    "LINK is a hand-off link, zarvo://share?manifest=<path>. Any program or web page can\n"
    "open a zarvo: link, so the link and the manifest it names are checked strictly: the\n"
    "manifest must lie directly in your share directory ($XDG_DATA_HOME/ZarvoShare, or\n"
    "~/.local/share/ZarvoShare), be named share-<UUID>.json, be a regular file of yours\n"
    "that nobody else can write, at most 1 GiB, and hold a manifest of version 1. A link\n"
    "or manifest that fails any check is refused, and then nothing is run or removed.\n"
    "\n"
    "Without options, one line tells what the share holds and where its manifest is.\n"
    "--json prints {\"manifest\": PATH, \"files\": [...], \"text\": [...], \"urls\": [...]}\n"
    "instead; --exec runs PROGRAM (directly, no shell) with that JSON on its standard\n"
    "input. --consume then removes the manifest and the copies of raw data that Zarvo\n"
    "Share stored for it (but those another share lists), never any other file. A\n"
    "share is taken once: while one zarvo-receive holds it, any other is refused.\n"
    "\n"
    "Exit status:\n"
    "  0  received (or swept, or registered)\n"
    "  2  the link or the manifest was refused, the share is being taken by another\n"
    "     receiver, the data directory or the share directory is not yours alone\n"
    "     (another owner's, or writable by group or others) or not a directory, or\n"
    "     there is no share directory (so nothing can have been handed off): nothing\n"
    "     was run or removed; or --register found another application's default\n"
    "     handler and was not given --replace: nothing was changed\n"
    "  1  any other failure: a usage error, no place for a share directory (neither\n"
    "     XDG_DATA_HOME nor HOME is absolute), a sweep while a share is in progress\n"
    "     (nothing is removed), not enough memory, PROGRAM failed or could not\n"
    "     start, the output, a removal or the registration failed";

constexpr const char* kFooter =
    "Environment:\n"
    "  XDG_DATA_HOME  The share directory is $XDG_DATA_HOME/ZarvoShare when this is an\n"
    "                 absolute path; --register writes its desktop entry below it.\n"
    "  HOME           Otherwise the share directory is $HOME/.local/share/ZarvoShare.\n"
    "  XDG_CONFIG_HOME  --register records the default handler in its mimeapps.list\n"
    "                   (~/.config/mimeapps.list when it is not an absolute path).\n"
    "\n"
    "Files:\n"
    "  share-UUID.json       A manifest, in the share directory, that a link names.\n"
    "  UUID.EXTENSION        A copy of raw data that Zarvo Share stored, in the share\n"
    "                        directory; --consume and --sweep remove these with their\n"
    "                        manifests.\n"
    "  zarvo-receive.desktop\n"
    "                        The installed desktop entry, which declares no scheme, so\n"
    "                        that it is nobody's handler unasked. --register writes your\n"
    "                        own, in $XDG_DATA_HOME/applications, declaring\n"
    "                        x-scheme-handler/zarvo, and makes it the default (xdg-mime).\n"
    "\n"
    "Examples:\n"
    "  $ zarvo-receive 'zarvo://share?manifest=/home/me/.local/share/ZarvoShare/share-...json'\n"
    "  $ zarvo-receive --json --consume LINK\n"
    "  $ zarvo-receive --exec ./import-share --consume LINK\n"
    "  $ zarvo-receive --sweep 7\n"
    "  $ zarvo-receive --register\n"
    "  $ zarvo-receive --register --replace\n";

// A century is plenty, and keeps every age representable.
constexpr double kLongestAgeInDays = 36525;

// `value` in quotes when `displayed` shows it as it is, so that blanks show.
std::string quoted(std::string_view value) {
  std::string shown = displayed(value);
  return shown == value ? "\"" + shown + "\"" : shown;
}

// DAYS as a plain decimal, digits with perhaps a fraction ("7", "2.5"), from 0 to
// kLongestAgeInDays; nothing else (no blanks, sign, exponent, hexadecimal or unit),
// since a value read loosely ("" as 0) would sweep what the user meant to keep.
std::expected<std::chrono::seconds, Error> parseDays(std::string_view value) {
  auto refused = [&value] {
    return std::unexpected(Error::refusal("--sweep " + quoted(value), "must be a number of days from 0 to 36525"));
  };
  std::optional<double> days = parsePlainDecimal(value);
  if (!days || *days > kLongestAgeInDays) return refused();
  return std::chrono::seconds(std::llround(*days * 86400));
}

}  // namespace

std::expected<ReceiveCommandLine, Error> parseReceiveCommandLine(int argc, const char* const argv[]) {
  CLI::App app(kDescription, "zarvo-receive");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string("zarvo-receive ") + kVersion, "Print the version and exit");
  app.footer(kFooter);
  app.get_formatter()->column_width(24);

  std::string link, program;
  bool json = false, consume = false, registration = false, replace = false;
  std::string days;
  auto* linkOption = app.add_option("LINK", link, "The hand-off link to receive");
  auto* jsonOption = app.add_flag("--json", json, "Print the share as JSON instead of a sentence");
  auto* execOption = app.add_option("--exec", program,
                                    "Run PROGRAM with the share's JSON on its standard input (e.g. --exec "
                                    "./import-share)")
                         ->type_name("PROGRAM");
  auto* consumeOption = app.add_flag("--consume", consume,
                                     "Remove the manifest and its stored copies once the share was printed, or "
                                     "once PROGRAM exited with status 0");
  auto* sweepOption = app.add_option("--sweep", days,
                                     "Remove manifests older than DAYS with their stored copies, and stored copies "
                                     "older than DAYS that no manifest lists; print what was removed (e.g. --sweep 7)")
                          ->type_name("DAYS");
  auto* registerOption =
      app.add_flag("--register", registration,
                   "Make zarvo-receive your default handler of zarvo: links (xdg-mime default with a desktop entry "
                   "of yours); refused when another application is the default");
  app.add_flag("--replace", replace,
               "With --register: make zarvo-receive the default in place of another application's, which it names "
               "(e.g. --register --replace)");

  std::expected<ParserArguments, Error> arguments = argumentsForTheParser(argc, argv, optionKindsOf(app));
  if (!arguments) return std::unexpected(arguments.error());
  try {
    app.parse(arguments->argc(), arguments->argv());
  } catch (const CLI::CallForHelp&) {
    return ReceiveCommandLine(ReceiveHelp{app.help()});
  } catch (const CLI::CallForVersion& version) {
    return ReceiveCommandLine(ReceiveHelp{std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    // CLI11 quotes the argument at fault as it was given, raw bytes included.
    return std::unexpected(Error::refusal("", displayedMessage(error.what())));
  }

  // Checked here rather than declared to CLI11, which would list every exclusion in
  // the help.
  if (json && execOption->count() > 0) return std::unexpected(Error::refusal("--json and --exec", "only one of them"));
  for (CLI::Option* mode : {sweepOption, registerOption}) {
    if (mode->count() == 0) continue;
    for (CLI::Option* other : {linkOption, jsonOption, execOption, consumeOption, sweepOption, registerOption}) {
      if (other != mode && other->count() > 0) {
        return std::unexpected(Error::refusal("", mode->get_name() + ": cannot be combined with " + other->get_name()));
      }
    }
  }

  if (replace && !registration) return std::unexpected(Error::refusal("--replace", "goes only with --register"));
  if (registration) {
    return ReceiveCommandLine(RegisterRequest{replace ? AnotherDefault::replace : AnotherDefault::refuse});
  }
  if (sweepOption->count() > 0) {
    std::expected<std::chrono::seconds, Error> age = parseDays(days);
    if (!age) return std::unexpected(age.error());
    return ReceiveCommandLine(SweepRequest{*age});
  }
  if (linkOption->count() == 0) return std::unexpected(Error::refusal("", "a LINK to receive is required (or --sweep, --register)"));
  ReceiveRequest request{.link = link};
  if (execOption->count() > 0) {
    if (program.empty()) return std::unexpected(Error::refusal("--exec", "must name a program"));
    request.output = ReceiveRequest::Output::program;
    request.program = program;
  } else if (json) {
    request.output = ReceiveRequest::Output::json;
  }
  if (consume) request.afterwards = ReceiveRequest::Afterwards::consume;
  return ReceiveCommandLine(std::move(request));
}

}  // namespace zarvo
