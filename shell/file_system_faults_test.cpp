// How a run ends when the file system fails under it, made in process through the
// platform's `FileSystem` seam: no space left, short or interrupted writes, no
// descriptors left, a share directory that cannot be made, a stored copy or a manifest
// whose close fails. Each ends as the run endings say (shell/run_endings.md): a store that fails
// gives nothing and the rest is handed off; a manifest that cannot be written or a
// directory that cannot be made completes the request on the main thread and opens
// nothing; calls that are merely cut short or interrupted are resumed and lose nothing.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "base/file_system.h"
#include "handoff_format/hand_off_link.h"
#include "io/file_data_source.h"
#include "platform/data.h"
#include "platform/data_from_source.h"
#include "testing/file_fixtures.h"
#include "testing/run_extension.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// A file system that fails the calls `fails` picks, and makes the others as the kernel
// does. It knows which descriptor is which file, so that a fault can pick one file.
class FaultyFileSystem final : public FileSystem {
 public:
  enum class Call { open, write, read, close, mkdir };
  // Given the call and the file's name (its last path component), the errno to fail
  // with, 0 to make the call, or -1 to make it short (writes: at most 7 bytes).
  using Fault = std::function<int(Call call, const std::string& name)>;

  explicit FaultyFileSystem(Fault fault) : fault_(std::move(fault)) {}

  int open(const char* path, int flags, mode_t mode) override {
    std::string name = fs::path(path).filename().string();
    if (int error = fault_(Call::open, name); error > 0) return fail(error);
    int fd = FileSystem::open(path, flags, mode);
    if (fd >= 0) {
      std::lock_guard lock(mutex_);
      names_[fd] = name;
    }
    return fd;
  }
  ssize_t write(int fd, const void* bytes, std::size_t size) override {
    int error = fault_(Call::write, nameOf(fd));
    if (error > 0) return fail(error);
    return FileSystem::write(fd, bytes, error < 0 ? std::min<std::size_t>(size, 7) : size);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (int error = fault_(Call::read, nameOf(fd)); error > 0) return fail(error);
    return FileSystem::read(fd, buffer, size);
  }
  int close(int fd) override {
    std::string name = nameOf(fd);
    int result = FileSystem::close(fd);
    if (int error = fault_(Call::close, name); error > 0) return fail(error);
    return result;
  }
  int mkdir(const char* path, mode_t mode) override {
    if (int error = fault_(Call::mkdir, fs::path(path).filename().string()); error > 0) return fail(error);
    return FileSystem::mkdir(path, mode);
  }

 private:
  static int fail(int error) {
    errno = error;
    return -1;
  }
  std::string nameOf(int fd) {
    std::lock_guard lock(mutex_);
    auto found = names_.find(fd);
    return found == names_.end() ? std::string() : found->second;
  }

  Fault fault_;
  std::mutex mutex_;
  std::map<int, std::string> names_;
};

using Call = FaultyFileSystem::Call;

bool isManifest(const std::string& name) { return name.starts_with("share-"); }
bool isStored(const std::string& name) { return name.ends_with(".png"); }

// A text, and raw bytes that the extension stores as a file.
HostScript textAndStoredBytes(const fs::path&, FileSystem&) {
  HostScript script;
  script.inputItems =
      std::vector<ItemScript>{ItemScript{.attachments = std::vector<ProviderScript>{
                                             {.types = {"public.plain-text"}, .item = LoadedItem("a note")},
                                             {.types = {"public.png"}, .data = Data::copyOf("\x89PNG bytes")},
                                         }}};
  return script;
}

// The same, the bytes read from a file in `scratch` as `--data` reads one, through
// `files`: copied into the stored file by the file's source rather than written from
// memory.
HostScript textAndFileBackedBytes(const fs::path& scratch, FileSystem& files) {
  const fs::path file = scratch / "input.png";
  std::ofstream(file, std::ios::binary) << "\x89PNG bytes";
  std::expected<std::shared_ptr<FileDataSource>, Error> source = FileDataSource::open(files, file, {});
  EXPECT_TRUE(source.has_value()) << source.error().message();
  HostScript script = textAndStoredBytes(scratch, files);
  if (source) (*script.inputItems->front().attachments)[1].data = dataFromSource(*source);
  return script;
}

// How a run ended, and what its manifest holds when it handed one off.
enum class Ending { handedOff, completedWithoutOpening };

struct FaultCase {
  const char* name;
  FaultyFileSystem::Fault fault;
  Ending ending;
  bool storedFileListed;  // For a hand-off: whether the stored bytes reached the manifest.
  HostScript (*script)(const fs::path& scratch, FileSystem& files) = textAndStoredBytes;
};

TEST(FileSystemFaultsTest, EachFaultEndsTheRunAsTheRunEndingsSay) {
  std::atomic<int> interruptions = 0;
  const FaultCase cases[] = {
      {"no space left on any write", [](Call call, const std::string&) { return call == Call::write ? ENOSPC : 0; },
       Ending::completedWithoutOpening, false},
      {"no space left for the manifest",
       [](Call call, const std::string& name) { return call == Call::write && isManifest(name) ? ENOSPC : 0; },
       Ending::completedWithoutOpening, false},
      {"no space left for the stored bytes",
       [](Call call, const std::string& name) { return call == Call::write && isStored(name) ? ENOSPC : 0; },
       Ending::handedOff, false},
      {"no descriptors left for any new file",
       [](Call call, const std::string& name) {
         return call == Call::open && (isManifest(name) || isStored(name)) ? EMFILE : 0;
       },
       Ending::completedWithoutOpening, false},
      {"no descriptor left for the stored bytes",
       [](Call call, const std::string& name) { return call == Call::open && isStored(name) ? EMFILE : 0; },
       Ending::handedOff, false},
      {"a share directory that cannot be made",
       [](Call call, const std::string&) { return call == Call::mkdir ? EACCES : 0; }, Ending::completedWithoutOpening,
       false},
      {"a stored copy whose close fails",
       [](Call call, const std::string& name) { return call == Call::close && isStored(name) ? EIO : 0; },
       Ending::handedOff, false},
      {"a file-backed stored copy whose close fails",
       [](Call call, const std::string& name) { return call == Call::close && isStored(name) ? EIO : 0; },
       Ending::handedOff, false, textAndFileBackedBytes},
      {"a manifest whose close fails",
       [](Call call, const std::string& name) { return call == Call::close && isManifest(name) ? EIO : 0; },
       Ending::completedWithoutOpening, false},
      {"writes cut short", [](Call call, const std::string&) { return call == Call::write ? -1 : 0; },
       Ending::handedOff, true},
      {"writes interrupted every other time",
       [&interruptions](Call call, const std::string&) {
         return call == Call::write && interruptions.fetch_add(1) % 2 == 0 ? EINTR : 0;
       },
       Ending::handedOff, true},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDataHome home;
    auto faulty = std::make_shared<FaultyFileSystem>(c.fault);
    testing::ExtensionRun run = testing::runExtension(c.script(home.dataHome(), *faulty), {.files = faulty});
    ASSERT_EQ(run.record.completions.size(), 1u) << "the request is completed once";
    EXPECT_EQ(run.record.handlersGiven, run.record.handlersCalled);
    if (c.ending == Ending::completedWithoutOpening) {
      EXPECT_TRUE(run.record.completions[0].mainThread);
      EXPECT_TRUE(run.record.hostOpened.empty()) << "nothing is opened";
      continue;
    }
    EXPECT_FALSE(run.record.completions[0].mainThread) << "completed from the open completion";
    ASSERT_EQ(run.record.hostOpened.size(), 1u);
    std::expected<std::string, Error> manifestPath = manifestPathOfHandOffLink(run.record.hostOpened[0]);
    ASSERT_TRUE(manifestPath);
    nlohmann::json manifest = nlohmann::json::parse(testing::readFile(*manifestPath));
    EXPECT_EQ(manifest["text"], nlohmann::json({"a note"}));
    if (c.storedFileListed) {
      ASSERT_EQ(manifest["files"].size(), 1u);
      EXPECT_EQ(testing::readFile(manifest["files"][0].get<std::string>()), "\x89PNG bytes");
    } else {
      EXPECT_TRUE(manifest["files"].empty()) << "a store that failed gives nothing";
    }
  }
}

}  // namespace
}  // namespace zarvo
