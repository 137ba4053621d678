// How a run ends: the status for every combination of what went wrong, the first of
// refused, timed out, not handed off and not whole; what an unwritten output adds, by
// what the run was; what a share prints or tells; and when the opener's output is
// shown; a signal's one line.
#include "share_command/share_ending.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

// Four booleans give sixteen combinations, so the loop covers the whole input of `exitStatusOf`.
// The expected statuses are written as plain numbers, not as `ExitStatus` names, so renumbering
// the enum, which scripts would notice, fails here.
TEST(ShareEndingTest, TheFirstOfRefusedTimedOutNotHandedOffAndNotWholeGivesTheStatus) {
  for (int bits = 0; bits < 16; ++bits) {
    // Each bit of the counter sets one fault: bits = 6 sets `timedOut` and `notHandedOff`, and the
    // status must be 3, since a time-out goes before a failed hand-off.
    Faults faults{.refused = (bits & 1) != 0,
                  .timedOut = (bits & 2) != 0,
                  .notHandedOff = (bits & 4) != 0,
                  .notWhole = (bits & 8) != 0};
    // A failed expectation shows only two statuses; the trace adds which faults were set.
    SCOPED_TRACE(::testing::Message() << "refused " << faults.refused << ", timed out " << faults.timedOut
                                      << ", not handed off " << faults.notHandedOff << ", not whole "
                                      << faults.notWhole);
    // The precedence does not follow the numbers: 2, 3, 1, 4, then 0. With bits = 12, not handed
    // off and not whole, the answer is 1 and not 4.
    int expected = faults.refused ? 2 : faults.timedOut ? 3 : faults.notHandedOff ? 1 : faults.notWhole ? 4 : 0;
    EXPECT_EQ(exitStatusOf(faults), expected);
  }
}

TEST(ShareEndingTest, AnOutputThatCouldNotBeWrittenCountsByWhatTheRunWas) {
  CommandLine line;
  // An opened run needs a link in `hostOpened`, because `endingOfShare` takes the front of that
  // list for its "Link:" line.
  ShareRun handedOff{.record = {.hostOpened = {"zarvo://share?manifest=/m"}}, .opened = true};
  struct Case {
    const char* name;
    Ending ending;
    // `printed` and `reported` are what the write managed, not what the ending holds.
    // `faultsWhenWritten` looks at these flags alone, so a failed report counts even for an ending
    // that carries none.
    bool printed;
    bool reported;
    int status;
  };
  // The status comes from the ending's own faults and its `outputCounts` together. A whole share
  // has no fault, so one failed write makes it 4; help and a scenario go from 0 to 1 instead. A
  // share not handed off, a time-out and the refusals leave `outputCounts` at `no` and keep the
  // status they had. The scenario row fails `printedAll`, since without a report file its report
  // goes to standard output.
  Case cases[] = {
      {"a whole share, all written", endingOfShare(handedOff, line), true, true, 0},
      {"a whole share whose summary was not written", endingOfShare(handedOff, line), false, true, 4},
      {"a whole share whose report was not written", endingOfShare(handedOff, line), true, false, 4},
      {"a share not handed off, nothing written", endingOfShare(ShareRun{}, line), false, false, 1},
      {"a scenario whose report was not written", endingOfScenario({}, line), false, true, 1},
      {"a time-out, nothing written", endingOfTimeOut({.what = "the share", .seconds = 1}), false, false, 3},
      {"a refusal, nothing written", endingOfRefusal(Error::refusal("x", "y")), false, false, 2},
      {"a usage error, nothing written", endingOfUsageError(Error("--x", "is not an option")), false, false, 2},
      {"nothing to share, nothing written", endingOfNothingToShare(), false, false, 2},
      {"help, printed", endingOfHelp("Usage: ..."), true, true, 0},
      {"help that could not be printed", endingOfHelp("Usage: ..."), false, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Written written{.printedAll = c.printed, .reportWritten = c.reported};
    // `faultsWhenWritten` returns a changed copy, so the ending itself stays as it was built.
    EXPECT_EQ(exitStatusOf(c.ending.faultsWhenWritten(written)), c.status);
    // Only standard output decides this line: the row whose report alone failed must give none
    // here, though its status is 4.
    EXPECT_EQ(c.ending.unwrittenOutput(written).has_value(), !c.printed) << "an unwritten standard output is told";
  }
}

TEST(ShareEndingTest, AShareIsSummedUpOnStandardOutputOrToldOnStandardError) {
  CommandLine line;
  // One lost attachment is enough for status 4 with every output written, and it also puts "not
  // all that was shared" into the summary.
  ShareRun handedOff{.record = {.hostOpened = {"zarvo://share?manifest=/m"}},
                     .opened = true,
                     .manifest = "/m",
                     .counts = ManifestCounts{.files = 2, .texts = 1, .links = 0},
                     .lost = {{.argument = "--data a", .reason = "its bytes are not valid UTF-8 text"}}};
  Ending told = endingOfShare(handedOff, line);
  EXPECT_EQ(told.printed,
            "Handed off 2 files, 1 text and 0 links, not all that was shared: /m\nLink: zarvo://share?manifest=/m\n");
  // Only the loss is told: after a hand-off the summary goes to standard output and must not
  // appear on standard error too.
  EXPECT_EQ(told.told, std::vector<std::string>{"--data a gave nothing: its bytes are not valid UTF-8 text"});
  EXPECT_EQ(exitStatusOf(told.faults), 4);

  // `opened` stays false while `hostOpened` holds a link, which chooses "Not handed off"; an empty
  // `hostOpened` would give "Nothing was handed off" with the other reason.
  ShareRun unopened{.record = {.hostOpened = {"zarvo://share?manifest=/m"}},
                    .manifest = "/m",
                    .whyNoApplicationOpened = "no application handles zarvo: links"};
  Ending failed = endingOfShare(unopened, line);
  EXPECT_TRUE(failed.printed.empty());
  EXPECT_EQ(failed.told, std::vector<std::string>{"Not handed off: no application handles zarvo: links. The manifest "
                                                  "stays at /m; zarvo-receive --consume /m discards it"});
  EXPECT_EQ(failed.notice, failed.told.back()) << "--notify tells the same sentence";

  // The path is named as messages show it, and as a shell reads it in the command.
  unopened.manifest = "/my shares/m";
  // For "/m" both forms look alike; only a path with a space shows that the sentence uses
  // `displayed` and the command `shellQuoted`.
  EXPECT_EQ(endingOfShare(unopened, line).told,
            std::vector<std::string>{"Not handed off: no application handles zarvo: links. The manifest stays at \"/my "
                                     "shares/m\"; zarvo-receive --consume '/my shares/m' discards it"});
}

// The opener's output is shown when it opened the link or when nothing did, and held
// back, said in one line, when it failed and the application registry opened the link;
// an output past the limit says so.
TEST(ShareEndingTest, TheOpenersOutputIsShownUnlessTheRegistryOpenedTheLinkAfterItFailed) {
  // This wording appears only while the command line keeps its default opener, which is why the
  // loop below passes a fresh `CommandLine`.
  const std::string heldBack =
      "the desktop's opener (xdg-open) could not open the link; the desktop's application registry started its handler";
  struct Case {
    const char* name;
    std::vector<bool> hostAnswers;
    std::vector<bool> workspaceAnswers;
    const char* printed;  // What the opener printed.
    bool cut;             // And whether there was more.
    std::string relayed;
    bool heldBackLine;
  };
  // The silent row gives no line at all, because `addOpenerOutput` returns early when no output
  // has text. Ten characters are enough for the cut row: the note follows the `cut` flag, not the
  // length, and the line end added before it keeps it on a line of its own.
  const Case cases[] = {
      {"the opener opened the link", {true}, {}, "Received 1 text\n", false, "Received 1 text\n", false},
      {"the opener opened it, its last line unended", {true}, {}, "no line end", false, "no line end\n", false},
      {"the opener failed and nothing opened it",
       {false},
       {false},
       "no method available\n",
       false,
       "no method available\n",
       false},
      {"the opener failed and the registry opened it", {false}, {true}, "www-browser: not found\n", false, "", true},
      {"the opener failed silently and the registry opened it", {false}, {true}, "", false, "", false},
      {"the opener opened it and printed past the limit",
       {true},
       {},
       "xxxxxxxxxx",
       true,
       "xxxxxxxxxx\n[what the opener printed past 64 KiB is not shown]\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool opened = false;
    // One true answer from either side makes the run opened: {false} with {true} is the registry
    // stepping in after the opener.
    for (bool answer : c.hostAnswers) opened = opened || answer;
    for (bool answer : c.workspaceAnswers) opened = opened || answer;
    ShareRun run{.record = {.hostOpened = {"zarvo://share?manifest=/m"},
                            .hostAnswers = c.hostAnswers,
                            .openerEnds = {"exited with status 0"},
                            .openerOutputs = {CapturedOutput{.text = c.printed, .cut = c.cut}},
                            .workspaceOpened = std::vector<std::string>(c.workspaceAnswers.size(), "zarvo://x"),
                            .workspaceAnswers = c.workspaceAnswers},
                 .opened = opened,
                 .manifest = "/m",
                 .whyNoApplicationOpened = "the handler failed"};
    Ending ending = endingOfShare(run, CommandLine{});
    EXPECT_EQ(ending.relayed, c.relayed);
    // The held-back line is looked for at the front because `endingOfShare` deals with the
    // opener's output before it tells losses or its final sentence.
    bool said = !ending.told.empty() && ending.told.front() == heldBack;
    EXPECT_EQ(said, c.heldBackLine) << ::testing::PrintToString(ending.told);
    // No row loses an attachment, so the status can only be 0 or 1.
    EXPECT_EQ(exitStatusOf(ending.faults), opened ? 0 : 1);
  }
  // An opener of the user's own is named as the command line gave it.
  ShareRun viaRegistry{.record = {.hostOpened = {"zarvo://share?manifest=/m"},
                                  .hostAnswers = {false},
                                  .openerOutputs = {{"complaint\n"}},
                                  .workspaceAnswers = {true}},
                       .opened = true};
  CommandLine own;
  // Any opener that differs from the default is named by its first word, quoted here because of
  // the space.
  own.opener = {"./my opener"};
  EXPECT_EQ(endingOfShare(viaRegistry, own).told.front(),
            "the opener \"./my opener\" could not open the link; the desktop's application registry started its "
            "handler");
}

// A signal's ending is one line and the signal: the manifest is named only where a
// program that was ended may have delivered its link.
TEST(ShareEndingTest, ASignalEndsWithOneLineThatNamesTheManifestOnlyWhenAProgramWasEnded) {
  struct Case {
    const char* name;
    Signalled signalled;
    const char* says;
  };
  // The names in brackets come from the C library's `sigdescr_np`. In the second row the manifest
  // is set and still not told, since it is read only when `programsEnded` holds.
  const Case cases[] = {
      {"nothing running", {.signal = 2}, "ended by signal 2 (Interrupt)"},
      {"a manifest named, nothing running",
       {.signal = 15, .manifest = "/d/share-1.json"},
       "ended by signal 15 (Terminated)"},
      {"the opener ended, no manifest named yet",
       {.signal = 1, .programsEnded = true},
       "ended by signal 1 (Hangup); the opener or the workspace still running was ended, so the link may have been "
       "delivered"},
      {"the opener ended with a manifest named",
       {.signal = 15, .programsEnded = true, .manifest = "/d/share 1.json"},
       "ended by signal 15 (Terminated); the opener or the workspace still running was ended, so the link may have "
       "been delivered. The manifest stays at \"/d/share 1.json\"; zarvo-receive --consume \"/d/share 1.json\" discards "
       "it, unless the link was received"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Ending ending = endingOfSignal(c.signalled);
    // Comparing the whole vector also proves that nothing else is told.
    EXPECT_EQ(ending.told, std::vector<std::string>{c.says});
    EXPECT_EQ(ending.endedBy, c.signalled.signal);
    EXPECT_TRUE(ending.printed.empty());
    EXPECT_FALSE(ending.report);
    // With `no`, a failed write adds no fault to an ending that a signal closes.
    EXPECT_EQ(ending.outputCounts, Ending::OutputCounts::no);
  }
}

}  // namespace
}  // namespace zarvo
