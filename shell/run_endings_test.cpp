// How a run ends, through the real process entry and the substitute host: every case
// of the run endings (shell/run_endings.md), with the thread it ends on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "handoff_format/hand_off_link.h"
#include "testing/file_fixtures.h"
#include "testing/run_extension.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

using testing::runExtension;
using testing::RunOptions;
using testing::TemporaryDataHome;

HostScript textShare(std::string text = "a note") {
  HostScript script;
  script.inputItems = std::vector<ItemScript>{{.attributedContentText = std::move(text)}};
  return script;
}

// The manifest path that a hand-off link carries.

class RunEndingsTest : public ::testing::Test {
 protected:
  TemporaryDataHome home;
};

TEST_F(RunEndingsTest, HostOpensTheLinkAndTheRequestIsCompletedOnceOffTheMainThread) {
  testing::ExtensionRun run = runExtension(textShare());
  ASSERT_EQ(run.record.hostOpened.size(), 1u);
  EXPECT_TRUE(run.record.workspaceOpened.empty());
  ASSERT_EQ(run.record.completions.size(), 1u);
  EXPECT_TRUE(run.record.completions[0].itemsNone);
  EXPECT_FALSE(run.record.completions[0].mainThread);
  std::string manifest = manifestPathOfHandOffLink(run.record.hostOpened[0]).value_or("");
  EXPECT_EQ(nlohmann::json::parse(testing::readFile(manifest))["text"], nlohmann::json({"a note"}));
  EXPECT_EQ(run.record.handlersGiven, run.record.handlersCalled);
}

TEST_F(RunEndingsTest, HostFailsAndTheWorkspaceIsAskedOnceWhateverItAnswers) {
  for (bool workspaceOpens : {true, false}) {
    SCOPED_TRACE(workspaceOpens);
    HostScript script = textShare();
    script.hostOpens = HostOpens::notOpened;
    testing::ExtensionRun run = runExtension(script, RunOptions{.workspaceOpens = workspaceOpens});
    ASSERT_EQ(run.record.hostOpened.size(), 1u);
    EXPECT_EQ(run.record.workspaceOpened, run.record.hostOpened);
    ASSERT_EQ(run.record.completions.size(), 1u);
    EXPECT_FALSE(run.record.completions[0].mainThread);
  }
}

TEST_F(RunEndingsTest, NothingToShareCompletesAtOnceOnTheMainThread) {
  HostScript noItems;
  HostScript emptyText = textShare("");
  HostScript foreign = textShare();
  foreign.inputItems->push_back(ItemScript{.foreign = true});
  for (const HostScript& script : {noItems, emptyText, foreign}) {
    testing::ExtensionRun run = runExtension(script);
    ASSERT_EQ(run.record.completions.size(), 1u);
    EXPECT_TRUE(run.record.completions[0].mainThread);
    EXPECT_TRUE(run.record.hostOpened.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(home.shareDirectory())) << "no directory is made for an empty share";
}

TEST_F(RunEndingsTest, WithoutAContextNothingIsCollectedWrittenOpenedOrCompleted) {
  HostScript script = textShare();
  script.context = false;
  testing::ExtensionRun run = runExtension(script);
  EXPECT_TRUE(run.record.requests.empty());
  EXPECT_TRUE(run.record.hostOpened.empty());
  EXPECT_TRUE(run.record.completions.empty());
  EXPECT_FALSE(std::filesystem::exists(home.shareDirectory()));
}

TEST_F(RunEndingsTest, ContextGoneBeforeOpeningLeavesTheManifestAndTheRequestOpen) {
  HostScript script = textShare();
  script.contextGone = ContextGone::beforeOpen;
  testing::ExtensionRun run = runExtension(script);
  EXPECT_TRUE(run.record.hostOpened.empty());
  EXPECT_TRUE(run.record.workspaceOpened.empty());
  EXPECT_TRUE(run.record.completions.empty());
  EXPECT_EQ(home.shareDirectoryEntries().size(), 1u) << "the manifest stays";
}

TEST_F(RunEndingsTest, ContextGoneWhenTheOpenCompletionRunsCompletesNothing) {
  for (HostOpens opens : {HostOpens::opened, HostOpens::notOpened}) {
    HostScript script = textShare();
    script.hostOpens = opens;
    script.contextGone = ContextGone::beforeOpenCompletion;
    testing::ExtensionRun run = runExtension(script);
    EXPECT_EQ(run.record.hostOpened.size(), 1u);
    EXPECT_EQ(run.record.workspaceOpened.size(), opens == HostOpens::notOpened ? 1u : 0u);
    EXPECT_TRUE(run.record.completions.empty());
  }
}

TEST_F(RunEndingsTest, NoShareDirectoryCompletesWithoutWritingOrOpening) {
  std::ofstream(home.shareDirectory()) << "in the way";
  testing::ExtensionRun run = runExtension(textShare());
  ASSERT_EQ(run.record.completions.size(), 1u);
  EXPECT_TRUE(run.record.completions[0].mainThread);
  EXPECT_TRUE(run.record.hostOpened.empty());
  EXPECT_EQ(testing::readFile(home.shareDirectory()), "in the way") << "the file in the way is untouched";
}

TEST_F(RunEndingsTest, ManifestWriteFailureCompletesWithoutOpening) {
  // /proc takes no new files, not even from root: the share directory is a directory
  // there, but nothing can be written into it.
  std::filesystem::create_symlink("/proc", home.shareDirectory());
  testing::ExtensionRun run = runExtension(textShare());
  ASSERT_EQ(run.record.completions.size(), 1u);
  EXPECT_TRUE(run.record.completions[0].mainThread);
  EXPECT_TRUE(run.record.hostOpened.empty());
}

TEST_F(RunEndingsTest, TextThatIsNotUTF8CannotBeEncodedAndCompletesWithoutWriting) {
  testing::ExtensionRun run = runExtension(textShare("caf\xe9"));
  ASSERT_EQ(run.record.completions.size(), 1u);
  EXPECT_TRUE(run.record.hostOpened.empty());
  EXPECT_TRUE(home.shareDirectoryEntries().empty());
}

TEST_F(RunEndingsTest, AHostThatNeverAnswersTheOpenKeepsTheRequestOpen) {
  HostScript script = textShare();
  script.hostOpens = HostOpens::never;
  testing::ExtensionRun run = runExtension(script);
  EXPECT_EQ(run.record.hostOpened.size(), 1u);
  EXPECT_TRUE(run.record.completions.empty());
}

TEST_F(RunEndingsTest, TwoAppearancesAreTwoIndependentRuns) {
  HostScript script = textShare();
  script.appearances = 2;
  testing::ExtensionRun run = runExtension(script);
  ASSERT_EQ(run.record.hostOpened.size(), 2u);
  EXPECT_NE(run.record.hostOpened[0], run.record.hostOpened[1]);
  EXPECT_EQ(run.record.completions.size(), 2u);
  EXPECT_EQ(home.shareDirectoryEntries().size(), 2u);
}

}  // namespace
}  // namespace zarvo
