// The include graph: each folder is one library or one program, the folders depend one
// way, and the extension's own code reaches the system only through the platform layer.
//
// Every source file of the product folders is read and each of its #include lines is
// checked against what its folder may depend on:
//
//   base/             nothing of ours: what both sides of the hand-off link
//   io/               base/: the Linux I/O and JSON engine under the platform
//   platform/         base/, io/, and the statuses of the helper program its workspace
//                     runs (helpers/)
//   handoff_format/   base/: the hand-off's format, linked by both sides
//   shell/            platform/, base/
//   collection/       platform/, base/, shell/, handoff/, handoff_format/
//   handoff/          platform/, base/, shell/, handoff_format/
//   sandbox/          base/, handoff_format/: the confinement and its broker
//   host/             the extension (shell/, collection/, handoff/), platform/, io/,
//                     base/, handoff_format/: the substitute host
//   share_command/    host/, the extension, platform/, io/, base/, handoff_format/,
//                     sandbox/
//   receiver/         base/, handoff_format/: the main application's receiver never
//                     reaches the extension, the host or the command
//   receive_command/  receiver/, base/, handoff_format/
//   helpers/          nothing of ours: helper programs on GIO alone
//
// shell/, collection/, handoff/ and handoff_format/ also include no Linux-only facility
// (POSIX and Linux system headers, uriparser, libplist, GLib and GIO, CLI11, libuuid):
// they are the code a macOS build keeps unchanged (platform/README.md), and whatever they
// need of the system comes through platform/ and base/. An include of our own names its
// folder, from the repository's root, so that the graph can be read off the include
// line; the one kind that names none is a header the build generates from a template at
// the root (version.h from version.h.in), which depends on nothing and anyone may include.
//
// Tests may include what they need and are not checked: `*_test.cpp` and the folders
// testing/ (where what tests share lives), fuzz/, bench/ and packaging/. Three kinds of
// test code are held below the rest, so that they build and link without it: the base's
// own tests (base/ and testing/'s host-free support), and the platform's and io/'s own
// tests and testing/'s support other than what runs the extension under the substitute
// host (kHostTestSupport), which may include platform/ and io/ besides.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {
namespace {

namespace fs = std::filesystem;

struct FolderRule {
  std::string_view folder;
  std::vector<std::string_view> mayInclude;  // Besides the folder itself.
  bool systemOnlyThroughPlatform;
};

const auto kFolderRules = std::to_array<FolderRule>({
    {"base", {}, false},
    {"io", {"base"}, false},
    {"platform", {"base", "io", "helpers"}, false},
    {"handoff_format", {"base"}, true},
    {"shell", {"platform", "base"}, true},
    {"collection", {"platform", "base", "shell", "handoff", "handoff_format"}, true},
    {"handoff", {"platform", "base", "shell", "handoff_format"}, true},
    {"sandbox", {"base", "handoff_format"}, false},
    {"host", {"shell", "collection", "handoff", "platform", "io", "base", "handoff_format"}, false},
    {"share_command",
     {"host", "shell", "collection", "handoff", "platform", "io", "base", "handoff_format", "sandbox"},
     false},
    {"receiver", {"base", "handoff_format"}, false},
    {"receive_command", {"receiver", "base", "handoff_format"}, false},
    {"helpers", {}, false},
});

// The folders of ours that an include can name; the last five hold only tests and what
// tests share.
constexpr auto kOurFolders = std::to_array<std::string_view>(
    {"base", "io", "platform", "handoff_format", "shell", "collection", "handoff", "sandbox", "host", "share_command",
     "receiver", "receive_command", "helpers", "bundle", "testing", "fuzz", "bench", "packaging"});

// Headers of facilities that only the Linux layer may use: a name ending in "/" stands
// for every header under it, "glib" for GLib's own headers (glib.h, glib-object.h ...).
constexpr auto kLinuxOnlyHeaders = std::to_array<std::string_view>(
    {"unistd.h", "fcntl.h",   "sys/",      "linux/",     "asm/",   "poll.h", "spawn.h", "dirent.h", "pwd.h", "grp.h",
     "dlfcn.h",  "pthread.h", "termios.h", "uriparser/", "plist/", "gio/",   "glib",    "gobject/", "CLI/",  "uuid/"});

struct Include {
  int line;
  std::string name;  // Between the quotes or the angle brackets.
  bool quoted;

  std::string written() const { return quoted ? "\"" + name + "\"" : "<" + name + ">"; }
};

// Every #include line of `text`, however it is spaced. Lines in a block comment are not
// told apart: an include written out in one is checked as well.
std::vector<Include> includesOf(std::string_view text) {
  std::vector<Include> includes;
  std::istringstream lines{std::string(text)};
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    std::string_view rest(line);
    auto skipBlanks = [&rest] {
      while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    };
    skipBlanks();
    if (!rest.starts_with('#')) continue;
    rest.remove_prefix(1);
    skipBlanks();
    if (!rest.starts_with("include")) continue;
    rest.remove_prefix(std::string_view("include").size());
    if (!rest.empty() && rest.front() != ' ' && rest.front() != '\t' && rest.front() != '"' && rest.front() != '<') {
      continue;  // #include_next, or another directive that starts alike.
    }
    skipBlanks();
    if (rest.empty() || (rest.front() != '"' && rest.front() != '<')) continue;
    bool quoted = rest.front() == '"';
    std::size_t close = rest.find(quoted ? '"' : '>', 1);
    if (close == std::string_view::npos) continue;
    includes.push_back({number, std::string(rest.substr(1, close - 1)), quoted});
  }
  return includes;
}

std::string_view firstComponent(std::string_view path) { return path.substr(0, path.find('/')); }

bool isTestCode(std::string_view file) {
  std::string_view folder = firstComponent(file);
  if (folder == "testing" || folder == "fuzz" || folder == "bench" || folder == "packaging") return true;
  return file.ends_with("_test.cpp");
}

// The test support that runs the extension under the substitute host, and so depends on
// everything, by path without the extension (its header and its source); the rest of
// testing/ needs the platform at most.
constexpr auto kHostTestSupport =
    std::to_array<std::string_view>({"testing/run_extension", "testing/share_directory_fixture"});

bool isHostTestSupport(std::string_view file) {
  std::string_view stem = file.substr(0, file.rfind('.'));
  return std::find(kHostTestSupport.begin(), kHostTestSupport.end(), stem) != kHostTestSupport.end();
}

// Test code that must build with the platform alone: the platform's and io/'s tests and
// testing/'s host-free support.
bool isPlatformTestCode(std::string_view file) {
  std::string_view folder = firstComponent(file);
  if (folder == "testing") return !isHostTestSupport(file);
  return (folder == "platform" || folder == "io") && isTestCode(file);
}

// Test code that must build with the base alone: the base's tests.
bool isBaseTestCode(std::string_view file) { return firstComponent(file) == "base" && isTestCode(file); }

const FolderRule* ruleOf(std::string_view file) {
  std::string_view folder = firstComponent(file);
  for (const FolderRule& rule : kFolderRules) {
    if (rule.folder == folder) return &rule;
  }
  return nullptr;
}

std::string folderList(const FolderRule& rule) {
  std::string list = std::string(rule.folder) + "/";
  for (std::size_t i = 0; i < rule.mayInclude.size(); ++i) {
    list += i + 1 == rule.mayInclude.size() ? " and " : ", ";
    list += std::string(rule.mayInclude[i]) + "/";
  }
  return list;
}

// What is wrong with `include` in `file` (a path from the repository's root), or none.
// `generatedHeaders` are the headers the build makes from the root's templates.
std::optional<std::string> violationOf(std::string_view file, const Include& include,
                                       const std::set<std::string>& generatedHeaders) {
  const bool platformTestCode = isPlatformTestCode(file);
  const bool baseTestCode = isBaseTestCode(file);
  const FolderRule* rule = isTestCode(file) ? nullptr : ruleOf(file);
  if (!platformTestCode && !baseTestCode && rule == nullptr) return std::nullopt;
  std::string_view folder = firstComponent(include.name);
  bool ours = include.name.find('/') != std::string::npos &&
              std::find(kOurFolders.begin(), kOurFolders.end(), folder) != kOurFolders.end();
  const bool hostFreeSupport = folder == "testing" && !isHostTestSupport(include.name);
  if (ours && baseTestCode) {
    if (folder == "base" || hostFreeSupport) return std::nullopt;
    return std::string("the base's tests may include only base/ and testing/ other than the host's test support");
  }
  if (ours && platformTestCode) {
    if (folder == "platform" || folder == "io" || folder == "base" || hostFreeSupport) return std::nullopt;
    return std::string("the platform's tests and testing/'s host-free support may include only platform/, io/, ") +
           "base/ and testing/ other than the host's test support";
  }
  if (ours) {
    if (folder == rule->folder ||
        std::find(rule->mayInclude.begin(), rule->mayInclude.end(), folder) != rule->mayInclude.end()) {
      return std::nullopt;
    }
    return std::string(rule->folder) + "/ may include only " + folderList(*rule) + " of ours";
  }
  if (include.quoted) {
    if (generatedHeaders.contains(include.name)) return std::nullopt;
    return std::string("names no folder of ours: an include of ours is written from the root");
  }
  if (rule != nullptr && rule->systemOnlyThroughPlatform) {
    for (std::string_view header : kLinuxOnlyHeaders) {
      if (include.name.starts_with(header)) {
        return "a Linux-only facility; " + std::string(rule->folder) +
               "/ reaches the system through platform/ and base/";
      }
    }
  }
  return std::nullopt;
}

std::optional<std::string> violationOfLine(std::string_view file, std::string_view line) {
  std::vector<Include> includes = includesOf(line);
  if (includes.size() != 1) return "the line holds no include";
  return violationOf(file, includes.front(), {"version.h"});
}

struct RuleCase {
  std::string_view file;
  std::string_view line;
  std::optional<std::string_view> refusal;  // A part of the reason; none: allowed.
};

void expectCases(const std::vector<RuleCase>& cases) {
  for (const RuleCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + std::string(c.line));
    std::optional<std::string> violation = violationOfLine(c.file, c.line);
    if (!c.refusal) {
      EXPECT_EQ(violation, std::nullopt);
    } else {
      ASSERT_TRUE(violation.has_value());
      EXPECT_NE(violation->find(*c.refusal), std::string::npos) << *violation;
    }
  }
}

TEST(IncludeGraphTest, EachFolderIncludesOnlyTheFoldersItDependsOn) {
  expectCases({
      {"base/url.cpp", R"(#include "base/utf8.h")", std::nullopt},
      {"base/url.cpp", R"(#include "platform/data.h")", "base/ may include only base/ of ours"},
      {"base/process.cpp", R"(#include "testing/once_probe.h")", "base/ may include only base/ of ours"},
      {"platform/data.cpp", R"(#include "base/url.h")", std::nullopt},
      {"platform/command_workspace.h", R"(#include "helpers/workspace_open_status.h")", std::nullopt},
      {"share_command/share_outcome.cpp", R"(#include "helpers/workspace_open_status.h")",
       "share_command/ may include only"},
      {"platform/data.cpp", R"(#include "shell/payload.h")",
       "platform/ may include only platform/, base/, io/ and helpers/ of ours"},
      {"platform/data.cpp", R"(#include "io/file_io.h")", std::nullopt},
      {"io/file_io.cpp", R"(#include "base/own_directory.h")", std::nullopt},
      {"io/json_text.cpp", R"(#include "platform/data.h")", "io/ may include only io/ and base/ of ours"},
      {"io/file_io.cpp", R"(#include "helpers/workspace_open_status.h")", "io/ may include only"},
      {"platform/data.h", R"(#include "handoff_format/share_files.h")", "platform/ may include only"},
      {"platform/data.h", R"(#include "testing/once_probe.h")", "platform/ may include only"},
      {"handoff_format/share_files.cpp", R"(#include "base/uuid.h")", std::nullopt},
      {"handoff_format/share_files.cpp", R"(#include "platform/file_manager.h")",
       "handoff_format/ may include only handoff_format/ and base/"},
      {"handoff_format/manifest.cpp", R"(#include "shell/payload.h")", "handoff_format/ may include only"},
      {"shell/payload.cpp", R"(#include "base/url.h")", std::nullopt},
      {"shell/payload.cpp", R"(#include "platform/view_controller.h")", std::nullopt},
      {"shell/payload.cpp", R"(#include "collection/fan_out_join.h")",
       "shell/ may include only shell/, platform/ and base/"},
      {"shell/payload.cpp", R"(#include "handoff_format/hand_off_link.h")", "shell/ may include only"},
      {"collection/load_payload.cpp", R"(#include "shell/share_view_controller.h")", std::nullopt},
      {"collection/load_payload.cpp", R"(#include "handoff_format/share_files.h")", std::nullopt},
      {"collection/load_payload.cpp", R"(#include "host/substitute_host.h")", "collection/ may include only"},
      {"handoff/hand_off.cpp", R"(#include "shell/payload.h")", std::nullopt},
      {"handoff/hand_off.cpp", R"(#include "handoff_format/hand_off_link.h")", std::nullopt},
      {"handoff/hand_off.cpp", R"(#include "collection/item_conversion.h")", "handoff/ may include only"},
      {"handoff/hand_off.cpp", R"(#include "sandbox/sandbox.h")", "handoff/ may include only"},
      // The receiving side reaches the format and the base, never the extension, the host
      // or the command.
      {"receiver/receive_share.cpp", R"(#include "handoff_format/manifest_reader.h")", std::nullopt},
      {"receiver/receive_share.cpp", R"(#include "base/error.h")", std::nullopt},
      {"receiver/receive_share.cpp", R"(#include "shell/payload.h")", "receiver/ may include only"},
      {"receiver/receive_share.cpp", R"(#include "collection/payload_table.h")", "receiver/ may include only"},
      {"receiver/receive_share.cpp", R"(#include "handoff/payload_manifest.h")", "receiver/ may include only"},
      {"receiver/receive_share.cpp", R"(#include "io/file_io.h")", "receiver/ may include only"},
      {"receiver/receive_share.cpp", R"(#include "host/host_record.h")", "receiver/ may include only"},
      {"receiver/receive_share.cpp", R"(#include "share_command/report.h")", "receiver/ may include only"},
      {"receiver/example/receive_example.cpp", R"(#include "receiver/receiver.h")", std::nullopt},
      {"receive_command/zarvo_receive_main.cpp", R"(#include "receiver/receiver.h")", std::nullopt},
      {"receive_command/zarvo_receive_main.cpp", R"(#include "io/file_io.h")", "receive_command/ may include only"},
      {"receive_command/zarvo_receive_main.cpp", R"(#include "host/host_record.h")",
       "receive_command/ may include only"},
      {"receive_command/zarvo_receive_main.cpp", R"(#include "share_command/share_plan.h")",
       "receive_command/ may include only"},
      {"sandbox/broker.cpp", R"(#include "handoff_format/hand_off_link.h")", std::nullopt},
      {"sandbox/broker.cpp", R"(#include "base/process.h")", std::nullopt},
      {"sandbox/broker.cpp", "#include <sys/socket.h>", std::nullopt},
      {"sandbox/sandbox.cpp", R"(#include "shell/payload.h")",
       "sandbox/ may include only sandbox/, base/ and handoff_format/"},
      {"sandbox/sandbox.cpp", R"(#include "platform/main_queue.h")", "sandbox/ may include only"},
      {"sandbox/broker.cpp", R"(#include "share_command/report.h")", "sandbox/ may include only"},
      {"sandbox/broker.cpp", R"(#include "receiver/receiver.h")", "sandbox/ may include only"},
      {"host/substitute_host.cpp", R"(#include "collection/fan_out_join.h")", std::nullopt},
      {"host/substitute_host.cpp", R"(#include "share_command/report.h")", "host/ may include only"},
      {"host/substitute_host.cpp", R"(#include "receiver/receiver.h")", "host/ may include only"},
      {"share_command/zarvo_share_main.cpp", R"(#include "sandbox/sandbox.h")", std::nullopt},
      {"share_command/report.cpp", R"(#include "host/host_record.h")", std::nullopt},
      {"share_command/report.cpp", R"(#include "receiver/receiver.h")", "share_command/ may include only"},
      {"share_command/report.cpp", R"(#include <receiver/receiver.h>)", "share_command/ may include only"},
      {"share_command/report.cpp", R"(#include "receive_command/share_report.h")", "share_command/ may include only"},
      {"helpers/zarvo_notify.cpp", R"(#include "base/process.h")", "helpers/ may include only helpers/ of ours"},
      // An include of ours that does not name its folder would hide the dependency.
      {"share_command/report.cpp", R"(#include "report.h")", "names no folder of ours"},
      {"platform/ut_type.cpp", R"(#include "system_types_table.h")", "names no folder of ours"},
      {"share_command/command_line.cpp", R"(#include "version.h")", std::nullopt},
      {"shell/share_view_controller.cpp", R"(#include "version.h")", std::nullopt},
  });
}

TEST(IncludeGraphTest, TheExtensionsOwnCodeUsesNoLinuxOnlyFacility) {
  expectCases({
      {"shell/payload.cpp", "#include <unistd.h>",
       "a Linux-only facility; shell/ reaches the system through platform/ and base/"},
      {"collection/fan_out_join.cpp", "#include <sys/stat.h>", "a Linux-only facility"},
      {"collection/fan_out_join.cpp", "#include <linux/magic.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <fcntl.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <poll.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <spawn.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <dirent.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <pwd.h>", "a Linux-only facility"},
      {"handoff_format/hand_off_link.cpp", "#include <uriparser/Uri.h>", "a Linux-only facility"},
      {"shell/share_view_controller.cpp", "#include <plist/plist.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <gio/gio.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <glib.h>", "a Linux-only facility"},
      {"handoff/hand_off.cpp", "#include <glib-object.h>", "a Linux-only facility"},
      {"collection/load_payload.cpp", "#include <CLI/CLI.hpp>", "a Linux-only facility"},
      {"handoff_format/share_files.cpp", "#include <uuid/uuid.h>", "a Linux-only facility"},
      // The standard library and header-only nlohmann/json are the same on both systems;
      // <system_error> only looks like <sys/...>.
      {"shell/payload.h", "#include <string>", std::nullopt},
      {"collection/fan_out_join.cpp", "#include <system_error>", std::nullopt},
      {"handoff_format/manifest.h", "#include <nlohmann/json.hpp>", std::nullopt},
      {"handoff/hand_off.cpp", "#include <filesystem>", std::nullopt},
      // The Linux layer and the programs around the extension may use the system.
      {"io/file_io.cpp", "#include <fcntl.h>", std::nullopt},
      {"base/process.cpp", "#include <spawn.h>", std::nullopt},
      {"helpers/workspace_open_main.cpp", "#include <gio/gio.h>", std::nullopt},
      {"receiver/sweep_share_directory.cpp", "#include <dirent.h>", std::nullopt},
      {"share_command/command_line.cpp", "#include <CLI/CLI.hpp>", std::nullopt},
  });
}

TEST(IncludeGraphTest, TestsMayIncludeWhatTheyNeed) {
  expectCases({
      {"shell/share_view_controller_test.cpp", R"(#include "host/substitute_host.h")", std::nullopt},
      {"handoff_format/hand_off_link_test.cpp", R"(#include "testing/reference_checks.h")", std::nullopt},
      {"handoff/share_directory_test.cpp", "#include <sys/stat.h>", std::nullopt},
      {"receiver/sweep_share_directory_test.cpp", R"(#include "testing/share_directory_fixture.h")", std::nullopt},
      {"testing/run_extension.cpp", R"(#include "host/substitute_host.h")", std::nullopt},
      {"fuzz/manifest_reader_fuzzer.cpp", R"(#include "receiver/receive_share.h")", std::nullopt},
      {"bench/store_benchmark.cpp", "#include <unistd.h>", std::nullopt},
      {"packaging/package_test.cpp", R"(#include "handoff_format/hand_off_link.h")", std::nullopt},
      // Only the names say so: a file that merely mentions tests is product code.
      {"shell/test_payloads.cpp", R"(#include "host/substitute_host.h")", "shell/ may include only"},
      {"handoff/share_directory_test.h", "#include <sys/stat.h>", "a Linux-only facility"},
      // What tests share lives in testing/: support kept beside the code is held to its folder.
      {"receiver/share_directory_fixture.h", R"(#include "testing/temporary_data_home.h")",
       "receiver/ may include only"},
  });
}

TEST(IncludeGraphTest, TheBasesAndThePlatformsTestsAndTheirSupportNeedNothingAbove) {
  expectCases({
      {"base/url_test.cpp", R"(#include "base/url.h")", std::nullopt},
      {"base/process_test.cpp", R"(#include "testing/temporary_directory.h")", std::nullopt},
      {"base/url_test.cpp", R"(#include "platform/data.h")", "the base's tests may include only base/ and testing/"},
      {"base/url_test.cpp", R"(#include "testing/run_extension.h")", "the base's tests may include only"},
      {"platform/data_test.cpp", R"(#include "platform/data.h")", std::nullopt},
      {"platform/data_test.cpp", R"(#include "base/url.h")", std::nullopt},
      {"platform/data_test.cpp", R"(#include "testing/temporary_directory.h")", std::nullopt},
      {"platform/main_queue_test.cpp", R"(#include "testing/main_queue_runner.h")", std::nullopt},
      {"platform/data_test.cpp", "#include <sys/stat.h>", std::nullopt},
      {"platform/data_test.cpp", "#include <gtest/gtest.h>", std::nullopt},
      {"platform/main_queue_test.cpp", R"(#include "testing/run_extension.h")",
       "the platform's tests and testing/'s host-free support may include only platform/, io/, base/ and testing/"},
      {"io/file_io_test.cpp", R"(#include "testing/temporary_directory.h")", std::nullopt},
      {"io/file_io_test.cpp", R"(#include "shell/payload.h")", "the platform's tests"},
      {"platform/url_components_test.cpp", R"(#include "handoff_format/hand_off_link.h")", "the platform's tests"},
      {"platform/workspace_test.cpp", R"(#include "host/substitute_host.h")", "the platform's tests"},
      {"platform/data_test.cpp", R"(#include "shell/payload.h")", "the platform's tests"},
      {"platform/data_test.cpp", R"(#include "receiver/receiver.h")", "the platform's tests"},
      {"platform/data_test.cpp", R"(#include "data.h")", "names no folder of ours"},
      {"testing/temporary_desktop.cpp", R"(#include "testing/temporary_desktop.h")", std::nullopt},
      {"testing/main_queue_runner.h", R"(#include "platform/main_queue.h")", std::nullopt},
      {"testing/command_runner.cpp", "#include <spawn.h>", std::nullopt},
      {"testing/command_runner.cpp", R"(#include "share_command/command_line.h")", "testing/'s host-free support"},
      {"testing/file_fixtures.h", R"(#include "testing/run_extension.h")", "testing/'s host-free support"},
      {"testing/file_fixtures.h", R"(#include "testing/share_directory_fixture.h")", "testing/'s host-free support"},
      {"testing/reference_checks.h", R"(#include "handoff_format/share_files.h")", "testing/'s host-free support"},
      // What runs the extension, and the tests above the platform, may include it all.
      {"testing/run_extension.h", R"(#include "host/substitute_host.h")", std::nullopt},
      {"testing/run_extension.cpp", R"(#include "platform/extension_main.h")", std::nullopt},
      {"testing/share_directory_fixture.cpp", R"(#include "testing/run_extension.h")", std::nullopt},
      {"testing/share_directory_fixture.h", R"(#include "handoff_format/share_files.h")", std::nullopt},
      {"shell/share_view_controller_test.cpp", R"(#include "testing/run_extension.h")", std::nullopt},
  });
}

TEST(IncludeGraphTest, IncludeLinesAreFoundHoweverTheyAreSpaced) {
  struct ParseCase {
    std::string_view text;
    std::vector<std::string_view> written;  // What `Include::written` gives, in order.
  };
  const std::vector<ParseCase> cases = {
      {"#include <unistd.h>\n", {"<unistd.h>"}},
      {"  #  include   \"shell/payload.h\"  // why\n", {"\"shell/payload.h\""}},
      {"\t#include<sys/stat.h>\n#include\"platform/url.h\"", {"<sys/stat.h>", "\"platform/url.h\""}},
      {"#if defined(X)\n#include <poll.h>\n#endif\n", {"<poll.h>"}},
      {"// #include \"host/report.h\"\n", {}},
      {"#include_next <unistd.h>\n#define include \"host/report.h\"\n", {}},
      {"#include <unterminated\n", {}},
      {"int x; #include <unistd.h>\n", {}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    std::vector<std::string> written;
    for (const Include& include : includesOf(c.text)) written.push_back(include.written());
    EXPECT_EQ(written, std::vector<std::string>(c.written.begin(), c.written.end()));
  }
  EXPECT_EQ(includesOf("a\nb\n  #include <x.h>\n").at(0).line, 3);
}

bool isSourceFile(const fs::path& path) {
  static constexpr auto kExtensions = std::to_array<std::string_view>({".h", ".hpp", ".c", ".cc", ".cpp", ".mm", ".m"});
  return std::find(kExtensions.begin(), kExtensions.end(), path.extension().string()) != kExtensions.end();
}

TEST(IncludeGraphTest, TheSourceTreeKeepsItsOneDirection) {
  const fs::path root = ZARVO_SOURCE_DIRECTORY;
  std::set<std::string> generatedHeaders;
  for (const fs::directory_entry& entry : fs::directory_iterator(root)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.ends_with(".h.in")) generatedHeaders.insert(name.substr(0, name.size() - 3));
  }
  std::vector<std::string_view> checkedFolders;
  for (const FolderRule& rule : kFolderRules) checkedFolders.push_back(rule.folder);
  checkedFolders.push_back("testing");
  std::vector<std::string> violations;
  std::map<std::string_view, int> checkedIncludes;
  for (std::string_view checkedFolder : checkedFolders) {
    const fs::path folder = root / checkedFolder;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
      if (!entry.is_regular_file() || !isSourceFile(entry.path())) continue;
      const std::string file = entry.path().lexically_relative(root).generic_string();
      if (isTestCode(file) && !isPlatformTestCode(file) && !isBaseTestCode(file)) continue;
      std::ifstream stream(entry.path(), std::ios::binary);
      ASSERT_TRUE(stream) << entry.path();
      std::ostringstream text;
      text << stream.rdbuf();
      for (const Include& include : includesOf(text.str())) {
        ++checkedIncludes[checkedFolder];
        if (std::optional<std::string> violation = violationOf(file, include, generatedHeaders)) {
          violations.push_back(file + ":" + std::to_string(include.line) + ": #include " + include.written() + ": " +
                               *violation);
        }
      }
    }
  }
  std::string listed;
  for (const std::string& violation : violations) listed += "\n  " + violation;
  EXPECT_TRUE(violations.empty()) << "includes against the folders' direction:" << listed;
  // A tree read from the wrong place, or not at all, would show no violation either;
  // nor would a list of the host's test support that names files no longer there.
  for (std::string_view checkedFolder : checkedFolders) {
    EXPECT_GT(checkedIncludes[checkedFolder], 0) << "no include was read in " << checkedFolder << "/";
  }
  for (std::string_view support : kHostTestSupport) {
    EXPECT_TRUE(fs::is_regular_file(root / (std::string(support) + ".h"))) << support << ".h is not there";
  }
}

}  // namespace
}  // namespace zarvo
