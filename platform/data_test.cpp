// `Data`: one byte value whether its bytes are in memory or come from a source, read
// once for every copy, moved out only when no other copy holds them, and written
// exactly into a file of mode 0600.
#include "platform/data.h"
#include "platform/data_from_source.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/url.h"
#include "testing/file_fixtures.h"
#include "testing/process_state_guard.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::binaryBytes;
using testing::modeOf;
using testing::UmaskGuard;

// A source that yields `bytes`, or fails, and counts how often it is asked.
class CountingSource final : public DataSource {
 public:
  explicit CountingSource(std::optional<std::string> bytes) : bytes_(std::move(bytes)) {}

  std::expected<std::string, Error> readAll() override {
    ++reads;
    if (!bytes_) return std::unexpected(Error("source", "cannot be read"));
    return *bytes_;
  }
  std::expected<std::uint64_t, Error> writeTo(const fs::path& path) override {
    ++writes;
    if (!bytes_) return std::unexpected(Error("source", "cannot be read"));
    std::ofstream(path, std::ios::binary) << *bytes_;
    return bytes_->size();
  }

  std::atomic<int> reads = 0;
  std::atomic<int> writes = 0;

 private:
  std::optional<std::string> bytes_;
};

class DataTest : public ::testing::Test {
 protected:
  URL fileURL(const std::string& name) const { return URL::fileURLWithPath((directory / name).string()); }

  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

TEST_F(DataTest, BytesInMemoryAreTheValueAndAreNotCopied) {
  std::string text = binaryBytes(100000);
  const char* original = text.data();
  Data data = Data::fromString(std::move(text));
  Data copy = data;
  ASSERT_TRUE(data.contents());
  ASSERT_TRUE(copy.contents());
  EXPECT_EQ(static_cast<const void*>(data.contents()->data()), static_cast<const void*>(original));
  EXPECT_EQ(copy.contents()->data(), data.contents()->data()) << "a copy shares the bytes";
  EXPECT_EQ(Data().contents(), std::string_view()) << "the empty buffer is present and empty";
}

TEST_F(DataTest, ASourceIsReadOnceForEveryCopyEvenFromSeveralThreads) {
  auto source = std::make_shared<CountingSource>(binaryBytes(5000));
  Data data = dataFromSource(source);
  std::vector<Data> copies(8, data);
  std::vector<std::thread> readers;
  std::atomic<int> equal = 0;
  for (const Data& copy : copies) {
    readers.emplace_back([&copy, &equal] {
      if (copy.contents() == binaryBytes(5000)) ++equal;
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(equal, 8);
  EXPECT_EQ(source->reads, 1);
}

TEST_F(DataTest, ASourceThatFailsGivesNoBytesAndIsNotAskedAgain) {
  auto source = std::make_shared<CountingSource>(std::nullopt);
  Data data = dataFromSource(source);
  EXPECT_FALSE(data.contents());
  EXPECT_FALSE(data.contents());
  EXPECT_EQ(source->reads, 1);
  EXPECT_FALSE(data.writeToURL(fileURL("never"))) << "a value that could not be read is never written";
  EXPECT_FALSE(fs::exists(directory / "never"));
  EXPECT_FALSE(Data(data).takeContents());
}

TEST_F(DataTest, TakeContentsMovesOnlyWhenNoOtherCopyHoldsTheBytes) {
  std::string bytes = binaryBytes(70000);
  Data shared = Data::fromString(bytes);
  Data other = shared;
  std::optional<std::string> taken = std::move(other).takeContents();
  EXPECT_EQ(taken, bytes);
  EXPECT_EQ(shared.contents(), bytes) << "the copy that stays keeps its bytes";

  Data alone = Data::fromString(bytes);
  ASSERT_TRUE(alone.contents());
  const char* where = alone.contents()->data();
  taken = std::move(alone).takeContents();
  ASSERT_TRUE(taken);
  EXPECT_EQ(static_cast<const void*>(taken->data()), static_cast<const void*>(where)) << "moved, not copied";
}

TEST_F(DataTest, WriteToURLStreamsASourceAndWritesBytesInMemory) {
  auto source = std::make_shared<CountingSource>(binaryBytes(3000));
  EXPECT_TRUE(dataFromSource(source).writeToURL(fileURL("streamed")));
  EXPECT_EQ(testing::readFile(directory / "streamed"), binaryBytes(3000));
  EXPECT_EQ(source->reads, 0) << "a write never reads the bytes into memory";

  Data read = dataFromSource(source);
  ASSERT_TRUE(read.contents());
  EXPECT_TRUE(read.writeToURL(fileURL("from memory")));
  EXPECT_EQ(source->writes, 1) << "bytes already in memory are written from there";
  EXPECT_EQ(testing::readFile(directory / "from memory"), binaryBytes(3000));
}

TEST_F(DataTest, WriteToURLCreatesTheFileWithExactlyTheBytes) {
  std::string bytes = binaryBytes(70000);
  for (const char* name : {"plain.dat", "with space & symbols #?%.json", "caf\xc3\xa9.txt"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(Data::copyOf(bytes).writeToURL(fileURL(name)));
    EXPECT_EQ(testing::readFile(directory / name), bytes);
  }
  std::ofstream(directory / "existing") << std::string(10000, 'x');
  EXPECT_TRUE(Data::copyOf("short").writeToURL(fileURL("existing")));
  EXPECT_EQ(testing::readFile(directory / "existing"), "short") << "a longer file is replaced entirely";
  EXPECT_TRUE(Data().writeToURL(fileURL("empty")));
  EXPECT_EQ(fs::file_size(directory / "empty"), 0u);
}

TEST_F(DataTest, WrittenFilesAreOnlyTheOwnersWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{002}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    UmaskGuard guard(mask);
    std::string name = "mode-" + std::to_string(mask);
    ASSERT_TRUE(Data::copyOf("private").writeToURL(fileURL(name)));
    EXPECT_EQ(modeOf(directory / name), 0600);
  }
}

TEST_F(DataTest, WriteToURLFailsWhereNoFileCanBeCreated) {
  // /proc takes no new files, not even from root.
  fs::create_directory_symlink("/proc", directory / "proc");
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(fileURL("proc/zarvo-share-test.json")));
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(fileURL("missing/file.json")));
  EXPECT_FALSE(fs::exists(directory / "missing")) << "no parent is made";
  fs::create_directory(directory / "a directory");
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(fileURL("a directory")));
  std::optional<URL> link = URL::fromString("https://example.com" + (directory / "x").string());
  ASSERT_TRUE(link);
  EXPECT_FALSE(Data::copyOf("bytes").writeToURL(*link)) << "only a file URL names a file";
  EXPECT_FALSE(fs::exists(directory / "x"));
}

// A URL from the bytes of its string, as the platform builds one from an item's data.
TEST(URLDataRepresentationTest, AURLFromTheBytesOfItsStringMustBeUTF8) {
  std::optional<URL> url = URL::fromDataRepresentation(Data::copyOf("https://example.com/x"));
  ASSERT_TRUE(url);
  EXPECT_EQ(url->absoluteString(), "https://example.com/x");
  EXPECT_FALSE(URL::fromDataRepresentation(Data::copyOf("https://example.com/\xff")));
  EXPECT_FALSE(URL::fromDataRepresentation(Data::copyOf("")));
}

}  // namespace
}  // namespace zarvo
