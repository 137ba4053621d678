// Storing raw attachment bytes as a file of the share directory, in a fresh data
// directory for every test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <set>
#include <string_view>
#include <thread>

#include "shell/share_view_controller.h"
#include "testing/file_fixtures.h"
#include "testing/once_probe.h"
#include "testing/process_state_guard.h"
#include "testing/stored_copy_assertion.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Payload = ShareViewController::Payload;
using testing::OnceProbe;
using testing::readFile;
using testing::RlimitGuard;
using testing::SignalDispositionGuard;
using testing::TemporaryDataHome;

// What one call of storeDataRepresentation reported, and how.
struct Stored {
  int calls = 0;
  int dropped = 0;
  bool calledBeforeReturning = false;
  bool calledOnTheCallingThread = false;
  std::optional<Payload> payload{};
};

Stored store(std::optional<Data> data, const std::string& typeIdentifier) {
  OnceProbe<std::optional<Payload>, std::thread::id> probe;
  ShareViewController::storeDataRepresentation(std::move(data), typeIdentifier,
                                               [callback = probe.callback()](std::optional<Payload> payload) mutable {
                                                 callback(std::move(payload), std::this_thread::get_id());
                                               });
  Stored stored{.calls = probe.calls(), .dropped = probe.droppedUncalled(), .calledBeforeReturning = probe.called()};
  if (probe.called()) {
    auto [payload, thread] = probe.arguments();
    stored.payload = std::move(payload);
    stored.calledOnTheCallingThread = thread == std::this_thread::get_id();
  }
  return stored;
}

void expectReportedOnceBeforeReturning(const Stored& stored) {
  EXPECT_EQ(stored.calls, 1) << "the completion must be called exactly once";
  EXPECT_EQ(stored.dropped, 0) << "the completion was dropped uncalled";
  EXPECT_TRUE(stored.calledBeforeReturning);
  EXPECT_TRUE(stored.calledOnTheCallingThread);
}

class StoreDataRepresentationTest : public ::testing::Test {
 protected:
  TemporaryDataHome home;
};

TEST_F(StoreDataRepresentationTest, BytesBecomeAFileNamedByAFreshUUIDAndTheTypesExtension) {
  struct Case {
    std::string typeIdentifier;
    std::string extension;
    std::string bytes;
  };
  const Case cases[] = {
      {"public.png", "png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
      {"public.plain-text", "txt", "plain"},
      {"public.data", "dat", "a known type without an extension"},
      {"com.example.thing", "dat", "a type the registry does not know"},
      {"../../x/y", "dat", "an identifier that looks like a path"},
      {"", "dat", "an empty identifier"},
      {"public.jpeg", "jpeg", std::string(70000, '\xff')},
  };
  std::set<std::string> names;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typeIdentifier);
    Stored stored = store(Data::copyOf(c.bytes), c.typeIdentifier);
    expectReportedOnceBeforeReturning(stored);
    ASSERT_TRUE(stored.payload.has_value());
    EXPECT_EQ(stored.payload->kind(), Payload::Kind::file);
    fs::path path = stored.payload->string();
    EXPECT_EQ(path.parent_path(), home.shareDirectory()) << "stored directly inside the share directory";
    EXPECT_TRUE(testing::isStoredCopy(path, c.extension));
    EXPECT_EQ(readFile(path), c.bytes);
    EXPECT_TRUE(names.insert(path.filename().string()).second) << "a name was used twice";
  }
  EXPECT_EQ(home.shareDirectoryEntries(), names) << "one new file for each store, and nothing else";
  std::set<std::string> dataHome;
  for (const auto& entry : fs::directory_iterator(home.dataHome())) dataHome.insert(entry.path().filename());
  EXPECT_EQ(dataHome, std::set<std::string>{"ZarvoShare"}) << "nothing was written outside the share directory";
}

TEST_F(StoreDataRepresentationTest, ZeroBytesAreStoredAsAnEmptyFile) {
  Stored stored = store(Data(), "public.png");
  expectReportedOnceBeforeReturning(stored);
  ASSERT_TRUE(stored.payload.has_value());
  fs::path path = stored.payload->string();
  EXPECT_TRUE(testing::isStoredCopy(path, "png"));
  ASSERT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(StoreDataRepresentationTest, NoDataGivesNoPayloadAndCreatesNoShareDirectory) {
  Stored stored = store(std::nullopt, "public.png");
  expectReportedOnceBeforeReturning(stored);
  EXPECT_EQ(stored.payload, std::nullopt);
  EXPECT_FALSE(fs::exists(home.shareDirectory()));
}

TEST_F(StoreDataRepresentationTest, NoShareDirectoryGivesNoPayload) {
  std::ofstream(home.shareDirectory()) << "in the way";
  Stored stored = store(Data::copyOf("bytes"), "public.png");
  expectReportedOnceBeforeReturning(stored);
  EXPECT_EQ(stored.payload, std::nullopt);
  EXPECT_EQ(readFile(home.shareDirectory()), "in the way") << "the file in the way is untouched";
}

TEST_F(StoreDataRepresentationTest, WriteFailingGivesNoPayloadAndLeavesTheShareDirectory) {
  // /proc takes no new files, not even from root.
  fs::create_symlink("/proc", home.shareDirectory());
  Stored stored = store(Data::copyOf("bytes"), "public.png");
  expectReportedOnceBeforeReturning(stored);
  EXPECT_EQ(stored.payload, std::nullopt);
  EXPECT_TRUE(fs::is_symlink(home.shareDirectory()));
  EXPECT_TRUE(fs::is_directory(home.shareDirectory()));
}

TEST_F(StoreDataRepresentationTest, WriteFailingInAShareDirectoryItCreatedLeavesTheDirectoryAndTheFile) {
  // A file size limit of zero lets the directory and the empty file be created but
  // stops the first byte being written, for root too; with SIGXFSZ ignored the write
  // fails instead of ending the process. Nothing else of the test writes a file while
  // the limit holds.
  Stored stored;
  {
    SignalDispositionGuard ignoreTooLarge(SIGXFSZ, SIG_IGN);
    RlimitGuard noFileSize(RLIMIT_FSIZE, 0);
    stored = store(Data::copyOf("bytes"), "public.png");
  }

  expectReportedOnceBeforeReturning(stored);
  EXPECT_EQ(stored.payload, std::nullopt);
  EXPECT_TRUE(fs::is_directory(home.shareDirectory())) << "the share directory is made before the write";
  std::set<std::string> entries = home.shareDirectoryEntries();
  ASSERT_EQ(entries.size(), 1u) << "what the failed write left stays";
  EXPECT_TRUE(testing::isStoredCopy(*entries.begin(), "png"));
}

TEST_F(StoreDataRepresentationTest, TwoStoresAtOnceFromTwoThreadsGiveTwoDistinctFiles) {
  const std::string bytes[2] = {std::string(100000, 'a'), std::string(100000, 'b')};
  Stored stored[2];
  std::latch start(2);
  std::thread threads[2];
  for (int index = 0; index < 2; ++index) {
    threads[index] = std::thread([&, index] {
      start.arrive_and_wait();
      stored[index] = store(Data::copyOf(bytes[index]), "public.png");
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int index = 0; index < 2; ++index) {
    SCOPED_TRACE(index);
    expectReportedOnceBeforeReturning(stored[index]);
    ASSERT_TRUE(stored[index].payload.has_value());
    EXPECT_EQ(readFile(stored[index].payload->string()), bytes[index]);
  }
  EXPECT_NE(stored[0].payload, stored[1].payload);
  EXPECT_EQ(home.shareDirectoryEntries().size(), 2u);
}

}  // namespace
}  // namespace zarvo
