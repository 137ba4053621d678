#include "testing/stalled_file_system.h"

#define FUSE_USE_VERSION 35
#include <fuse_lowlevel.h>
#include <poll.h>
#include <sched.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace zarvo::testing {
namespace {

constexpr fuse_ino_t kFileNode = 2;
constexpr const char* kFileName = "file";

// Whether the mount at `directory` is in a peer group (mountinfo's "shared:N"), so that
// a mount made on it appears in the other namespaces of its group too.
bool sharesItsMounts(const std::filesystem::path& directory) {
  std::ifstream info("/proc/self/mountinfo");
  bool shared = false;
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, mountPoint, options, optional;
    fields >> id >> parent >> device >> root >> mountPoint >> options;
    if (mountPoint != directory.string()) continue;
    shared = false;  // The last mount on it is the one seen.
    while (fields >> optional && optional != "-") shared = shared || optional.starts_with("shared:");
  }
  return shared;
}

}  // namespace

// The FUSE session and the thread that answers what the kernel asks on it. The reads
// wait in `waiting` until an interrupt, or the end, answers them.
struct StalledFileSystem::Server {
  std::filesystem::path directory;
  // Whether `directory` was made a mount point of its own before the FUSE mount, which
  // then goes too.
  bool boundOnItself = false;
  std::uint64_t size = 0;
  fuse_session* session = nullptr;
  int stop = -1;  // An eventfd: written to end the thread.
  std::thread thread;

  mutable std::mutex mutex;  // Guards `waiting`.
  mutable std::condition_variable changed;
  std::set<fuse_req_t> waiting;  // The reads not answered.
  // The reads whose readers were interrupted, answered once libfuse has let go of them
  // (it holds a request's lock while it tells of the interrupt). The serving thread's.
  std::vector<fuse_req_t> interrupted;

  static Server& of(fuse_req_t request) { return *static_cast<Server*>(fuse_req_userdata(request)); }

  struct stat attributesOf(fuse_ino_t node) const {
    struct stat attributes {};
    attributes.st_ino = node;
    attributes.st_nlink = 1;
    attributes.st_uid = ::getuid();
    attributes.st_gid = ::getgid();
    attributes.st_blksize = 4096;
    if (node == FUSE_ROOT_ID) {
      attributes.st_mode = S_IFDIR | 0755;
    } else {
      attributes.st_mode = S_IFREG | 0644;
      attributes.st_size = static_cast<off_t>(size);
      attributes.st_blocks = static_cast<blkcnt_t>((size + 511) / 512);
    }
    return attributes;
  }

  static void lookUp(fuse_req_t request, fuse_ino_t parent, const char* name) {
    if (parent != FUSE_ROOT_ID || ::strcmp(name, kFileName) != 0) {
      fuse_reply_err(request, ENOENT);
      return;
    }
    fuse_entry_param entry{};
    entry.ino = kFileNode;
    entry.attr = of(request).attributesOf(kFileNode);
    fuse_reply_entry(request, &entry);
  }
  static void attributes(fuse_req_t request, fuse_ino_t node, fuse_file_info*) {
    struct stat attributes = of(request).attributesOf(node);
    fuse_reply_attr(request, &attributes, 0);
  }
  static void open(fuse_req_t request, fuse_ino_t, fuse_file_info* file) { fuse_reply_open(request, file); }
  static void read(fuse_req_t request, fuse_ino_t, std::size_t, off_t, fuse_file_info*) {
    Server& server = of(request);
    {
      std::lock_guard lock(server.mutex);
      server.waiting.insert(request);
    }
    server.changed.notify_all();
    fuse_req_interrupt_func(
        request, [](fuse_req_t interrupted, void*) { of(interrupted).interrupted.push_back(interrupted); }, nullptr);
  }

  // An interrupted read fails with EINTR, as libfuse's servers answer an interrupt.
  void answerInterrupted() {
    for (fuse_req_t request : interrupted) {
      {
        std::lock_guard lock(mutex);
        waiting.erase(request);
      }
      fuse_reply_err(request, EINTR);
    }
    interrupted.clear();
  }

  void serve() {
    fuse_buf buffer{};
    for (;;) {
      pollfd watched[] = {{.fd = fuse_session_fd(session), .events = POLLIN, .revents = 0},
                          {.fd = stop, .events = POLLIN, .revents = 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) break;
      if (watched[1].revents != 0) break;
      if (watched[0].revents == 0) continue;
      int received = fuse_session_receive_buf(session, &buffer);
      if (received == -EINTR || received == -EAGAIN) continue;
      if (received <= 0) break;  // Unmounted.
      fuse_session_process_buf(session, &buffer);
      answerInterrupted();
    }
    std::free(buffer.mem);
  }
};

StalledFileSystem::StalledFileSystem(std::unique_ptr<Server> server) : server_(std::move(server)) {}

std::unique_ptr<StalledFileSystem> StalledFileSystem::mount(const std::filesystem::path& directory, std::uint64_t size,
                                                            std::string& why) {
  bool boundOnItself = false;
  auto failed = [&](const std::string& what) {
    why = what + ": " + ::strerror(errno);
    if (boundOnItself) ::umount2(directory.c_str(), MNT_DETACH);
    return nullptr;
  };
  if (::unshare(CLONE_NEWNS) != 0) return failed("a mount namespace of its own");
  // Where / is no mount point (a chroot), its mounts cannot be made private: `directory`
  // becomes a mount point of its own instead, which is private where the file system
  // holding it shares no mounts; where it does, the FUSE mount would be seen outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    if (errno != EINVAL) return failed("private mounts");
    if (::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return failed("/ is not a mount point, and " + directory.string() + " cannot be bound on itself");
    }
    if (sharesItsMounts(directory)) {
      ::umount2(directory.c_str(), MNT_DETACH);
      why = "/ is not a mount point, and the file system holding " + directory.string() +
            " shares its mounts with other namespaces, which would see the FUSE mount";
      return nullptr;
    }
    boundOnItself = true;
  }

  if (::access("/dev/fuse", R_OK | W_OK) != 0) return failed("/dev/fuse");
  static const fuse_lowlevel_ops operations = [] {
    fuse_lowlevel_ops made{};
    made.lookup = Server::lookUp;
    made.getattr = Server::attributes;
    made.open = Server::open;
    made.opendir = Server::open;
    made.read = Server::read;
    return made;
  }();
  auto server = std::make_unique<Server>();
  server->directory = directory;
  server->boundOnItself = boundOnItself;
  server->size = size;
  char name[] = "zarvo-stalled";
  char* arguments[] = {name, nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, arguments);
  server->session = fuse_session_new(&args, &operations, sizeof operations, server.get());
  fuse_opt_free_args(&args);  // What the session added to them while reading them.
  if (server->session == nullptr) return failed("a FUSE session");
  if (fuse_session_mount(server->session, directory.c_str()) != 0) {
    fuse_session_destroy(server->session);
    return failed("mounting FUSE");
  }
  server->stop = ::eventfd(0, EFD_CLOEXEC);
  server->thread = std::thread([server = server.get()] { server->serve(); });
  return std::unique_ptr<StalledFileSystem>(new StalledFileSystem(std::move(server)));
}

StalledFileSystem::~StalledFileSystem() {
  std::uint64_t one = 1;
  (void)!::write(server_->stop, &one, sizeof one);
  server_->thread.join();
  // A read still waiting fails; then nothing of the session is left.
  for (fuse_req_t request : server_->waiting) fuse_reply_err(request, EIO);
  fuse_session_unmount(server_->session);
  fuse_session_destroy(server_->session);
  if (server_->boundOnItself) ::umount2(server_->directory.c_str(), MNT_DETACH);
  ::close(server_->stop);
}

std::filesystem::path StalledFileSystem::file() const { return server_->directory / kFileName; }

bool StalledFileSystem::waitForRead(std::chrono::milliseconds guard) const {
  std::unique_lock lock(server_->mutex);
  return server_->changed.wait_for(lock, guard, [&] { return !server_->waiting.empty(); });
}

}  // namespace zarvo::testing
