#include "platform/data.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/url.h"

namespace zarvo {
namespace {

// Owns one read-only memory mapping; made in place, never copied.
struct Mapping {
  Mapping(void* mappedAddress, std::size_t mappedLength) : address(mappedAddress), length(mappedLength) {}
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping() { ::munmap(address, length); }

  void* address;
  std::size_t length;
};

// Closes the descriptor when the scope ends.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::string describe(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

}  // namespace

Data Data::fromVector(std::vector<std::byte> bytes) {
  auto owner = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
  std::span<const std::byte> view(owner->data(), owner->size());
  return Data(std::move(owner), view);
}

Data Data::fromString(std::string bytes) {
  auto owner = std::make_shared<const std::string>(std::move(bytes));
  std::span<const std::byte> view(reinterpret_cast<const std::byte*>(owner->data()), owner->size());
  return Data(std::move(owner), view);
}

Data Data::copyOf(std::string_view bytes) { return fromString(std::string(bytes)); }

Data Data::contentsOfDescriptor(int fd, std::optional<ReadError>& error) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = ReadError{describe("cannot read", errno)};
    return {};
  }
  if (S_ISDIR(status.st_mode)) {
    error = ReadError{"is a directory"};
    return {};
  }
  // A regular file read from its start is mapped, so its bytes are never copied.
  if (S_ISREG(status.st_mode) && ::lseek(fd, 0, SEEK_CUR) == 0) {
    if (status.st_size == 0) return {};
    auto length = static_cast<std::size_t>(status.st_size);
    // Populated at once: the bytes are read in full when they are stored, and faulting
    // them in page by page from inside write(2) costs more than the copy itself.
    void* address = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (address == MAP_FAILED) {
      error = ReadError{describe("cannot map", errno)};
      return {};
    }
    auto owner = std::make_shared<const Mapping>(address, length);
    std::span<const std::byte> view(static_cast<const std::byte*>(address), length);
    return Data(std::move(owner), view);
  }
  // Anything else (a pipe, a terminal) is read to its end once.
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count == 0) break;
    if (count < 0) {
      if (errno == EINTR) continue;
      error = ReadError{describe("cannot read", errno)};
      return {};
    }
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return fromString(std::move(bytes));
}

Data Data::contentsOfFile(const std::filesystem::path& path, std::optional<ReadError>& error) {
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) {
    error = ReadError{describe(path.string(), errno)};
    return {};
  }
  Data data = contentsOfDescriptor(file.fd, error);
  if (error) error->message = path.string() + ": " + error->message;
  return data;
}

bool Data::writeToURL(const URL& url) const {
  if (!url.isFileURL()) return false;
  Descriptor file{::open(url.path().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666)};
  if (file.fd < 0) return false;
  const std::byte* next = bytes_.data();
  std::size_t left = bytes_.size();
  while (left > 0) {
    ssize_t written = ::write(file.fd, next, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    next += written;
    left -= static_cast<std::size_t>(written);
  }
  int fd = std::exchange(file.fd, -1);
  return ::close(fd) == 0;
}

}  // namespace zarvo
