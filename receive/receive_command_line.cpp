#include "receive/receive_command_line.h"

#include <CLI/CLI.hpp>

#include <cmath>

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
    "Share stored for it, never any other file.\n"
    "\n"
    "Exit status:\n"
    "  0  received (or swept, or registered)\n"
    "  2  the link or the manifest was refused: nothing was run or removed\n"
    "  1  any other failure: a usage error, no share directory to look in, PROGRAM\n"
    "     failed or could not start, the output or a removal failed";

constexpr const char* kFooter =
    "Environment:\n"
    "  XDG_DATA_HOME  The share directory is $XDG_DATA_HOME/ZarvoShare when this is an\n"
    "                 absolute path; --register writes its desktop entry below it.\n"
    "  HOME           Otherwise the share directory is $HOME/.local/share/ZarvoShare.\n"
    "\n"
    "Files:\n"
    "  share-UUID.json       A manifest, in the share directory, that a link names.\n"
    "  UUID.EXTENSION        A copy of raw data that Zarvo Share stored, in the share\n"
    "                        directory; --consume and --sweep remove these with their\n"
    "                        manifests.\n"
    "  zarvo-receive.desktop\n"
    "                        The desktop entry of the handler of x-scheme-handler/zarvo,\n"
    "                        which --register makes the default (xdg-mime).\n"
    "\n"
    "Examples:\n"
    "  $ zarvo-receive 'zarvo://share?manifest=/home/me/.local/share/ZarvoShare/share-...json'\n"
    "  $ zarvo-receive --json --consume LINK\n"
    "  $ zarvo-receive --exec ./import-share --consume LINK\n"
    "  $ zarvo-receive --sweep 7\n"
    "  $ zarvo-receive --register\n";

}  // namespace

std::expected<ReceiveCommandLine, Error> parseReceiveCommandLine(int argc, const char* const argv[]) {
  CLI::App app(kDescription, "zarvo-receive");
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("--version", std::string("zarvo-receive ") + kVersion, "Print the version and exit");
  app.footer(kFooter);
  app.get_formatter()->column_width(24);

  std::string link, program;
  bool json = false, consume = false, registration = false;
  double days = 0;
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
                   "Make zarvo-receive your default handler of zarvo: links (xdg-mime default with its desktop entry)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return ReceiveCommandLine(ReceiveHelp{app.help()});
  } catch (const CLI::CallForVersion& version) {
    return ReceiveCommandLine(ReceiveHelp{std::string(version.what()) + "\n"});
  } catch (const CLI::ParseError& error) {
    return std::unexpected(Error::refusal("", error.what()));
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

  if (registration) return ReceiveCommandLine(RegisterRequest{});
  if (sweepOption->count() > 0) {
    // A century is plenty, and keeps the age representable.
    constexpr double kLongestAge = 36525;
    if (!std::isfinite(days) || days < 0 || days > kLongestAge) {
      return std::unexpected(Error::refusal("--sweep", "must be a number of days from 0 to 36525"));
    }
    return ReceiveCommandLine(SweepRequest{std::chrono::seconds(std::llround(days * 86400))});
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
