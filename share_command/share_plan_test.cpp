// The plan of a share: every fault that can be found before anything is shared refuses
// the whole share, with one line naming the argument and what is wrong with it; and
// what each argument will give. The faults that need a real kernel to make (a FIFO, a
// deleted working directory, /proc, a file-size limit, a loop, a path longer than the
// kernel takes) are the installed command's tests (edge_test.cpp).
#include "share_command/share_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/displayed.h"
#include "handoff_format/manifest.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

class SharePlanTest : public ::testing::Test {
 protected:
  SharePlanTest() {
    std::ofstream(work / "note.txt") << "a note";
    std::ofstream(work / "caf\xe9.pdf") << "%PDF";
  }

  // The plan of `arguments` (after "zarvo-share"), or the refusal; the command line
  // itself must parse.
  std::expected<SharePlan, Error> plan(const std::vector<std::string>& arguments, const PlanSettings& settings = {}) {
    std::vector<const char*> argv{"zarvo-share"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    std::expected<CommandRequest, Error> parsed = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    EXPECT_TRUE(parsed.has_value()) << parsed.error().message();
    if (!parsed) return std::unexpected(parsed.error());
    line = std::get<CommandLine>(std::move(*parsed));
    return planShare(line, settings);
  }

  std::string at(const std::string& name) const { return (work / name).string(); }

  testing::TemporaryDirectory scratch;
  fs::path work = scratch.path();
  CommandLine line;  // The items of a plan point into it.
};

struct RefusalCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string says;  // The refusal's one line, whole.
};

TEST_F(SharePlanTest, WhatCanBeCheckedBeforeTheShareIsARefusalNamingTheArgument) {
  const std::string missing = at("missing.pdf");
  const std::string underAFile = at("note.txt") + "/inside";  // ENOTDIR, even for root.
  const RefusalCase cases[] = {
      {"a text that is not UTF-8",
       {"--text", "caf\xe9"},
       "--text \"caf\\xe9\": not valid UTF-8, which a share cannot carry"},
      {"a bare text that is not UTF-8", {"caf\xe9"}, "\"caf\\xe9\": not valid UTF-8, which a share cannot carry"},
      {"a file whose path is not UTF-8",
       {"--file", at("caf\xe9.pdf")},
       "--file \"" + work.string() + "/caf\\xe9.pdf\": not valid UTF-8, which a share cannot carry"},
      {"the item's own text not in UTF-8",
       {"--content-text", "\xff", "x"},
       "--content-text \"\\xff\": not valid UTF-8, which a share cannot carry"},
      {"a missing file", {"--file", missing}, "--file " + missing + ": No such file or directory"},
      {"a path through a file", {"--file", underAFile}, "--file " + underAFile + ": Not a directory"},
      {"--data without a type", {"--data", "public.png"}, "--data public.png: expected TYPE=PATH"},
      {"--data with an empty type", {"--data", "=x"}, "--data =x: the type identifier before \"=\" is empty"},
      {"--data with an empty path", {"--data", "public.png="}, "--data public.png=: the path after \"=\" is empty"},
      {"--data with a type not in UTF-8",
       {"--data", "\xff=x"},
       "--data \"\\xff=x\": the type identifier is not valid UTF-8"},
      {"--data of a missing file",
       {"--data", "public.png=" + missing},
       "--data public.png=" + missing + ": No such file or directory"},
      {"--data of a directory",
       {"--data", "public.png=" + work.string()},
       "--data public.png=" + work.string() + ": is a directory"},
      {"--data from standard input twice",
       {"--data", "a=-", "--data", "b=-"},
       "--data b=-: standard input can be shared only once"},
      {"a URL that is not one", {"--url", "not a url"}, "--url \"not a url\": not an absolute URL with a scheme"},
      {"an IRI",
       {"--url", "https://例え.jp/パス"},
       "--url https://例え.jp/パス: not a URL: it is not ASCII, as a URL must be; give it percent-encoded (\"/パス\" "
       "as /%E3%83%91%E3%82%B9), with its host in punycode (\"例え.jp\" as xn--r8jz45g.jp)"},
      {"a file URL without a path", {"--url", "file:"}, "--url file:: a file URL must name an absolute path"},
      {"a file URL holding a NUL",
       {"--url", "file:///etc/passwd%00.png"},
       "--url file:///etc/passwd%00.png: a file URL must not hold a NUL byte (%00)"},
      {"a file URL of another machine",
       {"--url", "file://otherhost/etc/passwd"},
       "--url file://otherhost/etc/passwd: is a file URL that names another machine (otherhost): only a file on "
       "this machine can be shared"},
      {"a file URL with a port",
       {"--url", "file://localhost:8080/etc/passwd"},
       "--url file://localhost:8080/etc/passwd: is a file URL that names a user or a port, as only another "
       "machine's can: only a file on this machine can be shared"},
      {"a file URL of a missing file",
       {"--url", "file://" + missing},
       "--url file://" + missing + ": No such file or directory"},
      {"a file through this process's own names",
       {"--file", "/dev/stdin"},
       "--file /dev/stdin: names /dev/stdin, which is this command's own and would be the receiver's own there; "
       "share the file by a path of its own"},
      {"a text listed after --files", {"--files", "a note"}, "\"a note\": No such file or directory"},
      {"a bare file whose path is not UTF-8",
       {at("caf\xe9.pdf")},
       "\"" + work.string() + "/caf\\xe9.pdf\": not valid UTF-8, which a share cannot carry"},
      {"--data of a path through a file",
       {"--data", "public.png=" + underAFile},
       "--data public.png=" + underAFile + ": Not a directory"},
      {"a bare relative file URL", {"file:relative"}, "file:relative: a file URL must name an absolute path"},
      {"a file URL whose path is not UTF-8",
       {"--url", "file:///etc/%ff"},
       "--url file:///etc/%ff: the file URL's path is not valid UTF-8, which a share cannot carry"},
      {"a bare file URL whose path is not UTF-8",
       {"file:///tmp/caf%E9"},
       "file:///tmp/caf%E9: the file URL's path is not valid UTF-8, which a share cannot carry"},
      {"a bare file URL of another machine",
       {"FILE://OtherHost/etc/passwd"},
       "FILE://OtherHost/etc/passwd: is a file URL that names another machine (OtherHost): only a file on this "
       "machine can be shared"},
      {"a file URL with a user",
       {"--url", "file://me@localhost/etc/passwd"},
       "--url file://me@localhost/etc/passwd: is a file URL that names a user or a port, as only another "
       "machine's can: only a file on this machine can be shared"},
      {"a bare file URL of a missing file", {"file://" + missing}, "file://" + missing + ": No such file or directory"},
      {"standard input by its name",
       {"/dev/stdin"},
       "/dev/stdin: names /dev/stdin, which is this command's own and would be the receiver's own there; share the "
       "file by a path of its own"},
      {"a file URL of a descriptor",
       {"--url", "file:///dev/fd/0"},
       "--url file:///dev/fd/0: names /dev/fd, which is this command's own and would be the receiver's own there; "
       "share the file by a path of its own"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("a good item");  // Refused with the rest: the share is refused whole.
    std::expected<SharePlan, Error> planned = plan(arguments);
    ASSERT_FALSE(planned.has_value());
    EXPECT_TRUE(planned.error().isRefusal());
    EXPECT_EQ(planned.error().message(), c.says);
  }
}

// A bare ITEM that names nothing and is no URL is a text, unless it reads as a path: it
// begins with "/", "./", "../" or "~/", or its last component ends in "." and 1 to 8
// ASCII letters or digits, at least one a letter. Then it is a typo, refused.
TEST_F(SharePlanTest, ABareItemThatNamesNothingButReadsAsAPathIsRefusedAsATypo) {
  struct Case {
    const char* item;
    bool refused;
  };
  const Case cases[] = {
      {"report.pdf", true},
      {"example.com", true},
      {"x.tar.gz", true},
      {".hidden", true},
      {"r\xc3\xa9sum\xc3\xa9.pdf", true},
      {"notes.abcdefgh", true},    // 8 letters.
      {"notes.abcdefghi", false},  // 9.
      {"notes.1234567a", true},    // 8, one a letter.
      {"notes.12345678", false},   // 8 digits, no letter.
      {"3.14", false},
      {"v1.0", false},
      {"notes.", false},
      {"e.g.", false},
      {"notes.p\xc3\xa9", false},  // Not ASCII.
      {"notes.p-f", false},
      {"and/or", false},
      {"a.b/c", false},
      {"dir.d/", false},
      {"/missing", true},
      {"./missing", true},
      {"../missing", true},
      {".../missing", false},
      {"~/missing", true},
      {"~user/missing", false},
      {"~user/missing.txt", true},
      {"a note", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    std::expected<SharePlan, Error> planned = plan({c.item});
    if (!c.refused) {
      ASSERT_TRUE(planned.has_value()) << planned.error().message();
      ASSERT_EQ(planned->attachments.size(), 1u);
      EXPECT_EQ(planned->attachments[0].expect, PlannedAttachment::Expect::text);
      EXPECT_EQ(planned->payloadOf(0), c.item);
      continue;
    }
    ASSERT_FALSE(planned.has_value());
    EXPECT_TRUE(planned.error().isRefusal());
    EXPECT_EQ(
        planned.error().message(),
        displayed(c.item) + ": No such file or directory; to share it as text, give --text " + shellQuoted(c.item));
    // --text shares it whatever it reads as.
    std::expected<SharePlan, Error> asText = plan({"--text", c.item});
    ASSERT_TRUE(asText.has_value()) << asText.error().message();
    EXPECT_EQ(asText->attachments[0].expect, PlannedAttachment::Expect::text);
  }
  std::expected<SharePlan, Error> quoted = plan({"~/my notes"});
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error().message(),
            "\"~/my notes\": No such file or directory; to share it as text, give --text '~/my notes'");
}

TEST_F(SharePlanTest, StandardInputThatIsClosedIsRefused) {
  std::expected<SharePlan, Error> planned = plan({"--data", "public.png=-"}, {.standardInputClosed = true});
  ASSERT_FALSE(planned.has_value());
  EXPECT_EQ(planned.error().message(), "--data public.png=-: standard input is closed");
}

// The largest manifest a receiver reads, at its edge: a share whose manifest takes
// exactly that much is planned, one byte more is refused.
TEST_F(SharePlanTest, AShareIsRefusedOnlyWhenItsManifestCouldPassWhatAReceiverReads) {
  // A manifest's members are counted as kLargestEmptyManifestSize bytes, a text of n
  // plain characters as n + 3 (its quotes and a comma), and bytes read as text as 3 and
  // six bytes (each escaped at worst) for each byte that texts read may take.
  static constexpr std::uint64_t kTextsMayTake = 100;
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::uint64_t largest;  // What its manifest could take.
  };
  const Case cases[] = {
      {"--text", {"--text", std::string(100, 'x')}, kLargestEmptyManifestSize + 100 + 3},
      {"--data under a text type",
       {"--data", "public.plain-text=" + at("note.txt")},
       kLargestEmptyManifestSize + 3 + 6 * kTextsMayTake},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto settings = [](std::uint64_t largestManifest) {
      return PlanSettings{.limits = {.memory = std::make_shared<MemoryBudget>(kTextsMayTake, "that texts may take")},
                          .largestManifest = largestManifest};
    };
    std::expected<SharePlan, Error> atTheLimit = plan(c.arguments, settings(c.largest));
    EXPECT_TRUE(atTheLimit.has_value()) << atTheLimit.error().message();
    std::expected<SharePlan, Error> pastIt = plan(c.arguments, settings(c.largest - 1));
    ASSERT_FALSE(pastIt.has_value());
    EXPECT_EQ(pastIt.error().message(), "the share: is too large: its manifest could take " +
                                            std::to_string(c.largest) + " bytes, more than the " +
                                            std::to_string(c.largest - 1) + " bytes a receiver reads");
  }
}

TEST_F(SharePlanTest, EachArgumentIsPlannedAsWhatItWillGive) {
  using Expect = PlannedAttachment::Expect;
  std::expected<SharePlan, Error> planned =
      plan({at("note.txt"), "https://example.com/a", "a note", "--files", at("note.txt"), "--data",
            "public.png=" + at("note.txt"), "--data", "public.plain-text=" + at("note.txt")});
  ASSERT_TRUE(planned.has_value()) << planned.error().message();
  const std::vector<std::pair<Expect, std::optional<std::string>>> expected = {
      {Expect::file, at("note.txt")}, {Expect::link, "https://example.com/a"}, {Expect::text, "a note"},
      {Expect::file, at("note.txt")}, {Expect::stored, std::nullopt},          {Expect::fromBytes, std::nullopt},
  };
  ASSERT_EQ(planned->attachments.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(planned->attachments[i].expect, expected[i].first);
    EXPECT_EQ(planned->payloadOf(i), expected[i].second);
  }
}

// What the command holds already is delivered inside the request; what may keep a
// thread waiting (a large file, a stream, a file whose reads wait on what comes, or on
// a server: EdgeTest's stalled file system) comes from the pool.
TEST_F(SharePlanTest, WhatTheCommandHoldsIsDeliveredInTheRequest) {
  constexpr std::size_t kLargest = 1 << 20;
  std::ofstream(work / "at-the-limit") << std::string(kLargest, 'x');
  std::ofstream(work / "past-the-limit") << std::string(kLargest + 1, 'x');
  std::ofstream(work / "empty");
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool inTheRequest;
  };
  const Case cases[] = {
      {"a file", {"--file", at("note.txt")}, true},
      {"a link", {"--url", "https://example.com/a"}, true},
      {"a text", {"--text", "a note"}, true},
      {"data of an empty file", {"--data", "public.png=" + at("empty")}, true},
      {"data of a file at the limit", {"--data", "public.png=" + at("at-the-limit")}, true},
      {"data of a file one byte past it", {"--data", "public.png=" + at("past-the-limit")}, false},
      {"data converted to text, past the limit", {"--data", "public.plain-text=" + at("past-the-limit")}, false},
      {"data of a FIFO", {"--data", "public.png=" + at("fifo")}, false},
      {"data of a device", {"--data", "public.png=/dev/zero"}, false},
      {"data of a small file in /proc", {"--data", "public.data=/proc/version"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::expected<SharePlan, Error> planned = plan(c.arguments);
    ASSERT_TRUE(planned.has_value()) << planned.error().message();
    const std::vector<ProviderScript>& providers = *planned->script.inputItems->at(0).attachments;
    ASSERT_EQ(providers.size(), 1u);
    EXPECT_EQ(providers[0].synchronous, c.inTheRequest);
  }
}

}  // namespace
}  // namespace zarvo
