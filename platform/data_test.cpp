// `Data`: reading files (mapped, or read once from a pipe) with errors that name the
// path, writing exact bytes straight into a file, and sharing bytes between copies
// without copying them.
#include "platform/data.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform/url.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Bytes of every value, a NUL among them, in a length that is no multiple of a page.
std::string binaryBytes(std::size_t length) {
  std::string bytes(length, '\0');
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>((i * 131 + 7) % 256);
  return bytes;
}

class DataTest : public ::testing::Test {
 protected:

  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = directory / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  testing::TemporaryDirectory scratch;
  fs::path directory = scratch.path();
};

TEST_F(DataTest, ContentsOfFileHasTheFilesExactBytes) {
  for (std::size_t length : {std::size_t{1}, std::size_t{4095}, std::size_t{4096}, std::size_t{1 << 20} + 13}) {
    SCOPED_TRACE(length);
    std::string bytes = binaryBytes(length);
    fs::path path = write("file-" + std::to_string(length), bytes);
    std::optional<Data::ReadError> error;
    Data data = Data::contentsOfFile(path, error);
    EXPECT_FALSE(error) << error->message;
    EXPECT_EQ(data.size(), length);
    EXPECT_TRUE(data.view() == bytes);
  }
}

TEST_F(DataTest, AnEmptyFileGivesEmptyDataAndNoError) {
  fs::path path = write("empty", "");
  std::optional<Data::ReadError> error;
  Data data = Data::contentsOfFile(path, error);
  EXPECT_FALSE(error);
  EXPECT_TRUE(data.empty());
  EXPECT_EQ(data.size(), 0u);
}

TEST_F(DataTest, ReadErrorsNameThePath) {
  fs::path missing = directory / "no such file";
  fs::path subdirectory = directory / "a directory";
  fs::create_directory(subdirectory);
  for (const fs::path& path : {missing, subdirectory}) {
    SCOPED_TRACE(path);
    std::optional<Data::ReadError> error;
    Data data = Data::contentsOfFile(path, error);
    ASSERT_TRUE(error);
    EXPECT_NE(error->message.find(path.string()), std::string::npos) << error->message;
    EXPECT_GT(error->message.size(), path.string().size()) << "the reason is given too";
    EXPECT_TRUE(data.empty());
  }
}

TEST_F(DataTest, APipeIsReadOnceToItsEnd) {
  fs::path fifo = directory / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string bytes = binaryBytes(200000);  // More than a pipe holds at once.
  std::thread writer([&] { std::ofstream(fifo, std::ios::binary) << bytes; });
  std::optional<Data::ReadError> error;
  Data data = Data::contentsOfFile(fifo, error);
  writer.join();
  EXPECT_FALSE(error);
  EXPECT_TRUE(data.view() == bytes);
}

TEST_F(DataTest, WriteToURLCreatesTheFileWithExactlyTheBytes) {
  std::string bytes = binaryBytes(70000);
  for (const char* name : {"plain.dat", "with space & symbols #?%.json", "caf\xc3\xa9.txt"}) {
    SCOPED_TRACE(name);
    fs::path path = directory / name;
    ASSERT_FALSE(fs::exists(path));
    EXPECT_TRUE(Data::copyOf(bytes).writeToURL(URL::fileURLWithPath(path.string())));
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(testing::readFile(path), bytes);
  }
}

TEST_F(DataTest, WriteToURLReplacesALongerFileEntirely) {
  fs::path path = write("existing", std::string(10000, 'x'));
  EXPECT_TRUE(Data::copyOf("short").writeToURL(URL::fileURLWithPath(path.string())));
  EXPECT_EQ(testing::readFile(path), "short");
  EXPECT_TRUE(Data().writeToURL(URL::fileURLWithPath(path.string())));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DataTest, EmptyDataWritesAnEmptyFile) {
  fs::path path = directory / "empty.dat";
  EXPECT_TRUE(Data().writeToURL(URL::fileURLWithPath(path.string())));
  EXPECT_TRUE(fs::is_regular_file(path));
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(DataTest, WriteToURLFailsWhereNoFileCanBeCreated) {
  // /proc takes no new files, not even from root.
  fs::create_directory_symlink("/proc", directory / "proc");
  fs::path inProc = directory / "proc" / "zarvo-share-test.json";
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(URL::fileURLWithPath(inProc.string())));
  EXPECT_FALSE(fs::exists(inProc));

  fs::path missingParent = directory / "missing" / "file.json";
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(URL::fileURLWithPath(missingParent.string())));
  EXPECT_FALSE(fs::exists(directory / "missing")) << "no parent is made";

  fs::create_directory(directory / "a directory");
  EXPECT_FALSE(Data::copyOf("{}").writeToURL(URL::fileURLWithPath((directory / "a directory").string())));
  EXPECT_TRUE(fs::is_directory(directory / "a directory"));
}

TEST_F(DataTest, WriteToURLRefusesAURLThatIsNotAFileURL) {
  fs::path path = directory / "x";
  std::optional<URL> link = URL::fromString("https://example.com" + path.string());
  ASSERT_TRUE(link);
  EXPECT_FALSE(Data::copyOf("bytes").writeToURL(*link));
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(DataTest, CopiesShareTheSameBytes) {
  std::string text = binaryBytes(100000);
  const char* original = text.data();
  Data fromString = Data::fromString(std::move(text));
  EXPECT_EQ(static_cast<const void*>(fromString.bytes().data()), static_cast<const void*>(original))
      << "fromString took the string's bytes without copying";

  std::vector<std::byte> vector(4096, std::byte{7});
  const std::byte* vectorBytes = vector.data();
  Data fromVector = Data::fromVector(std::move(vector));
  EXPECT_EQ(fromVector.bytes().data(), vectorBytes) << "fromVector took the vector's bytes without copying";

  std::optional<Data::ReadError> error;
  Data mapped = Data::contentsOfFile(write("mapped", binaryBytes(10000)), error);
  ASSERT_FALSE(error);

  for (const Data* data : {&fromString, &fromVector, &mapped}) {
    Data copy = *data;
    Data assigned;
    assigned = copy;
    EXPECT_EQ(copy.bytes().data(), data->bytes().data());
    EXPECT_EQ(assigned.bytes().data(), data->bytes().data());
    EXPECT_EQ(copy.size(), data->size());
  }
}

TEST_F(DataTest, BytesLiveAsLongAsTheLastCopy) {
  std::string expected = binaryBytes(50000);
  std::optional<Data> copy;
  {
    std::optional<Data::ReadError> error;
    Data mapped = Data::contentsOfFile(write("kept", expected), error);
    ASSERT_FALSE(error);
    copy = mapped;
  }
  fs::remove(directory / "kept");
  EXPECT_TRUE(copy->view() == expected) << "the mapping outlives the original and the file's name";
  {
    Data original = Data::fromString(expected);
    copy = original;
  }
  EXPECT_TRUE(copy->view() == expected);
}

}  // namespace
}  // namespace zarvo
