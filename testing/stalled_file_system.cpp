#include "testing/stalled_file_system.h"

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace zarvo::testing {
namespace {

constexpr std::uint64_t kFileNode = 2;
constexpr const char* kFileName = "file";

fuse_attr attributesOf(std::uint64_t node, std::uint64_t size) {
  fuse_attr attributes{};
  attributes.ino = node;
  attributes.nlink = 1;
  attributes.uid = ::getuid();
  attributes.gid = ::getgid();
  attributes.blksize = 4096;
  if (node == FUSE_ROOT_ID) {
    attributes.mode = S_IFDIR | 0755;
  } else {
    attributes.mode = S_IFREG | 0644;
    attributes.size = size;
    attributes.blocks = (size + 511) / 512;
  }
  return attributes;
}

}  // namespace

// The mount's descriptor and the thread that answers what the kernel asks on it.
struct StalledFileSystem::Server {
  std::filesystem::path directory;
  std::uint64_t size = 0;
  int device = -1;
  int stop = -1;  // An eventfd: written to end the thread.
  std::thread thread;

  mutable std::mutex mutex;  // Guards `waiting`.
  mutable std::condition_variable changed;
  std::set<std::uint64_t> waiting;  // The reads not answered.

  template <typename Body>
  void reply(std::uint64_t unique, int error, const Body* body) {
    fuse_out_header header{.len = static_cast<std::uint32_t>(sizeof header + (body ? sizeof *body : 0)),
                           .error = -error,
                           .unique = unique};
    std::vector<char> message(header.len);
    std::memcpy(message.data(), &header, sizeof header);
    if (body) std::memcpy(message.data() + sizeof header, body, sizeof *body);
    // A request whose asker has gone (interrupted, aborted) takes no answer: ENOENT.
    (void)!::write(device, message.data(), message.size());
  }
  void fail(std::uint64_t unique, int error) { reply<char>(unique, error, nullptr); }

  void answer(const fuse_in_header& header, const char* body) {
    switch (header.opcode) {
      case FUSE_INIT: {
        fuse_init_out out{};
        out.major = FUSE_KERNEL_VERSION;
        out.minor = FUSE_KERNEL_MINOR_VERSION;
        out.max_write = 4096;
        out.time_gran = 1;
        return reply(header.unique, 0, &out);
      }
      case FUSE_LOOKUP: {
        if (std::strcmp(body, kFileName) != 0) return fail(header.unique, ENOENT);
        fuse_entry_out out{};
        out.nodeid = kFileNode;
        out.attr = attributesOf(kFileNode, size);
        return reply(header.unique, 0, &out);
      }
      case FUSE_GETATTR: {
        fuse_attr_out out{};
        out.attr = attributesOf(header.nodeid, size);
        return reply(header.unique, 0, &out);
      }
      case FUSE_OPEN:
      case FUSE_OPENDIR: {
        fuse_open_out out{};
        return reply(header.unique, 0, &out);
      }
      case FUSE_STATFS: {
        fuse_statfs_out out{};
        out.st.bsize = 4096;
        out.st.frsize = 4096;
        out.st.namelen = 255;
        return reply(header.unique, 0, &out);
      }
      case FUSE_READ: {
        std::lock_guard lock(mutex);
        waiting.insert(header.unique);
        changed.notify_all();
        return;
      }
      case FUSE_INTERRUPT: {
        fuse_interrupt_in in{};
        std::memcpy(&in, body, sizeof in);
        {
          std::lock_guard lock(mutex);
          if (waiting.erase(in.unique) == 0) return;
        }
        return fail(in.unique, EINTR);
      }
      case FUSE_RELEASE:
      case FUSE_RELEASEDIR:
      case FUSE_FLUSH:
        return fail(header.unique, 0);
      case FUSE_FORGET:
      case FUSE_BATCH_FORGET:
        return;  // Never answered.
      default:
        return fail(header.unique, ENOSYS);
    }
  }

  void serve() {
    std::vector<char> buffer(FUSE_MIN_READ_BUFFER + 128 * 1024);
    for (;;) {
      pollfd watched[] = {{.fd = device, .events = POLLIN, .revents = 0}, {.fd = stop, .events = POLLIN, .revents = 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) return;
      if (watched[1].revents != 0) return;
      if (watched[0].revents == 0) continue;
      ssize_t got = ::read(device, buffer.data(), buffer.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT)) continue;
      if (got < static_cast<ssize_t>(sizeof(fuse_in_header))) return;  // ENODEV: unmounted.
      fuse_in_header header{};
      std::memcpy(&header, buffer.data(), sizeof header);
      buffer[static_cast<std::size_t>(got) < buffer.size() ? static_cast<std::size_t>(got) : buffer.size() - 1] = '\0';
      answer(header, buffer.data() + sizeof header);
    }
  }
};

StalledFileSystem::StalledFileSystem(std::unique_ptr<Server> server) : server_(std::move(server)) {}

std::unique_ptr<StalledFileSystem> StalledFileSystem::mount(const std::filesystem::path& directory, std::uint64_t size,
                                                            std::string& why) {
  auto failed = [&](const std::string& what) {
    why = what + ": " + ::strerror(errno);
    return nullptr;
  };
  if (::unshare(CLONE_NEWNS) != 0) return failed("a mount namespace of its own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("private mounts");
  auto server = std::make_unique<Server>();
  server->directory = directory;
  server->size = size;
  server->device = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (server->device < 0) return failed("/dev/fuse");
  server->stop = ::eventfd(0, EFD_CLOEXEC);
  std::string options = "fd=" + std::to_string(server->device) + ",rootmode=40000,user_id=" +
                        std::to_string(::getuid()) + ",group_id=" + std::to_string(::getgid());
  if (::mount("zarvo-stalled", directory.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    int error = errno;
    ::close(server->device);
    ::close(server->stop);
    errno = error;
    return failed("mounting FUSE");
  }
  server->thread = std::thread([server = server.get()] { server->serve(); });
  return std::unique_ptr<StalledFileSystem>(new StalledFileSystem(std::move(server)));
}

StalledFileSystem::~StalledFileSystem() {
  std::uint64_t one = 1;
  (void)!::write(server_->stop, &one, sizeof one);
  server_->thread.join();
  ::umount2(server_->directory.c_str(), MNT_DETACH);
  // The last descriptor of the connection: closing it aborts what still waits.
  ::close(server_->device);
  ::close(server_->stop);
}

std::filesystem::path StalledFileSystem::file() const { return server_->directory / kFileName; }

bool StalledFileSystem::waitForRead(std::chrono::milliseconds guard) const {
  std::unique_lock lock(server_->mutex);
  return server_->changed.wait_for(lock, guard, [&] { return !server_->waiting.empty(); });
}

}  // namespace zarvo::testing
