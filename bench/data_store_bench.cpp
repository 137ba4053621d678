// The data store: `storeDataRepresentation` writing an attachment's raw bytes into the
// share directory, against two floors on the same file system: WriteFloor writes the
// same bytes from memory with plain write(2) in 1 MiB blocks; CopyFloor reads the
// source file and writes it in 1 MiB blocks, as `dd if=FILE of=OUT bs=1M` does.
//
// Each stored file is removed outside the clock, so every iteration writes a new file
// as a share does. The bytes come from the heap (`Data::fromString`) or from a file, as
// `zarvo-share --data` gives them (`FileDataSource`, opened afresh in each iteration and
// copied by the kernel).
#include "bench/data_store_bench.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "io/file_data_source.h"
#include "platform/data_from_source.h"
#include "shell/share_view_controller.h"
#include "testing/temporary_data_home.h"

namespace zarvo::bench {
namespace {

constexpr std::int64_t kMiB = 1 << 20;

enum class Source { heap, file };

std::vector<std::byte> patternBytes(std::int64_t size) {
  std::vector<std::byte> bytes(static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::byte>(i * 131 + 7);
  return bytes;
}

bool writeAll(const std::filesystem::path& path, const std::byte* bytes, std::size_t size, std::size_t block) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    ssize_t written = ::write(fd, bytes + done, std::min(block, size - done));
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  return ::close(fd) == 0 && ok;
}

// Room for the source file and one stored copy, with a margin.
bool roomFor(const testing::TemporaryDataHome& home, std::int64_t size, benchmark::State& state) {
  std::error_code error;
  std::filesystem::space_info space = std::filesystem::space(home.dataHome(), error);
  if (error || space.available < static_cast<std::uintmax_t>(3 * size + 256 * kMiB)) {
    state.SkipWithError("not enough free space in the temporary directory");
    return false;
  }
  return true;
}

void DataStore(benchmark::State& state, Source source) {
  const std::int64_t size = state.range(0);
  testing::TemporaryDataHome home;
  if (!roomFor(home, size, state)) return;
  std::vector<std::byte> bytes = patternBytes(size);
  std::filesystem::path sourceFile = home.dataHome() / "source.bin";
  Data heapData;
  if (source == Source::file) {
    if (!writeAll(sourceFile, bytes.data(), bytes.size(), kMiB)) return state.SkipWithError("cannot write the source");
    bytes = {};
  } else {
    heapData = Data::fromString(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  for (auto _ : state) {
    Data data = heapData;
    if (source == Source::file) {
      std::expected<std::shared_ptr<FileDataSource>, Error> opened =
          FileDataSource::open(FileSystem::kernel(), sourceFile, {});
      if (!opened) return state.SkipWithError(opened.error().message().c_str());
      data = dataFromSource(std::move(*opened));
    }
    std::optional<Payload> stored;
    ShareViewController::storeDataRepresentation(
        std::move(data), "public.png", [&stored](std::optional<Payload> payload) { stored = std::move(payload); });
    state.PauseTiming();
    std::error_code error;
    bool whole = stored && std::filesystem::file_size(stored->string(), error) == static_cast<std::uintmax_t>(size);
    if (stored) std::filesystem::remove(stored->string(), error);
    state.ResumeTiming();
    if (!whole) return state.SkipWithError("the store wrote no whole file");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void WriteFloor(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  testing::TemporaryDataHome home;
  if (!roomFor(home, size, state)) return;
  const std::vector<std::byte> bytes = patternBytes(size);
  std::filesystem::create_directories(home.shareDirectory());
  std::filesystem::path target = home.shareDirectory() / "floor.png";
  for (auto _ : state) {
    bool written = writeAll(target, bytes.data(), bytes.size(), kMiB);
    state.PauseTiming();
    std::error_code error;
    std::filesystem::remove(target, error);
    state.ResumeTiming();
    if (!written) return state.SkipWithError("the floor's write failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// dd's loop: read a block of the source file, write it, until the end.
bool copyFile(const std::filesystem::path& from, const std::filesystem::path& to, std::vector<std::byte>& block) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  while (ok) {
    ssize_t got = ::read(in, block.data(), block.size());
    if (got <= 0) {
      ok = got == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < got;) {
      ssize_t written = ::write(out, block.data() + done, static_cast<std::size_t>(got - done));
      ok = written > 0;
      if (ok) done += written;
    }
  }
  ::close(in);
  return out >= 0 && ::close(out) == 0 && ok;
}

void CopyFloor(benchmark::State& state) {
  const std::int64_t size = state.range(0);
  testing::TemporaryDataHome home;
  if (!roomFor(home, size, state)) return;
  std::filesystem::path sourceFile = home.dataHome() / "source.bin";
  {
    std::vector<std::byte> bytes = patternBytes(size);
    if (!writeAll(sourceFile, bytes.data(), bytes.size(), kMiB)) return state.SkipWithError("cannot write the source");
  }
  std::filesystem::create_directories(home.shareDirectory());
  std::filesystem::path target = home.shareDirectory() / "floor.png";
  std::vector<std::byte> block(kMiB);
  for (auto _ : state) {
    bool copied = copyFile(sourceFile, target, block);
    state.PauseTiming();
    std::error_code error;
    std::filesystem::remove(target, error);
    state.ResumeTiming();
    if (!copied) return state.SkipWithError("the floor's copy failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

void sizes(benchmark::internal::Benchmark* benchmark, bool large) {
  benchmark->ArgName("bytes")->Arg(kMiB)->Arg(64 * kMiB);
  if (large) benchmark->Arg(1024 * kMiB);
  benchmark->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

void registerDataStoreBenchmarks(bool large) {
  sizes(benchmark::RegisterBenchmark("DataStore/heap", DataStore, Source::heap), large);
  sizes(benchmark::RegisterBenchmark("DataStore/file", DataStore, Source::file), large);
  sizes(benchmark::RegisterBenchmark("WriteFloor", WriteFloor), large);
  sizes(benchmark::RegisterBenchmark("CopyFloor", CopyFloor), large);
}

}  // namespace zarvo::bench
