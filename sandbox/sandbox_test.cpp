// Tests of the sandbox: what a process that entered it can and cannot do, each tried in
// a forked child, first unconfined (so a denial cannot come from anything else: tests
// run as root, whom permission bits do not stop) and then confined.
#include "sandbox/sandbox.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>

#include "testing/command_runner.h"
#include "testing/failing_system_calls.h"
#include "testing/forked_child.h"
#include "testing/temporary_directory.h"

// The tests that confine a process do it in a forked child, since confinement cannot be undone,
// and the child sends text back for the parent to check. Rows of `kDenied` and `kAllowed` go
// through `tryRow`, which builds a `Scene` in the parent, has the child try the row's action
// before and after `confineProcess`, and reads back two errno values. The other children send
// lines of name=value, written by `reported` and read by `fieldsOf`. The `Scene` has to exist
// before the fork, so that its listeners and its sleeping process lie outside the domain the child
// enters.
extern char** environ;

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Zero stands for every way of having no Landlock: `landlockABI` gives 1 or more or an error, so 0
// is below the ABI of each row and makes `tryRow` skip it.
int landlockABIOrZero() { return landlockABI().value_or(0); }

// The stream is flushed and closed on return, so a child forked later finds the contents in the
// file and inherits no buffered data.
void writeFile(const fs::path& path, std::string_view contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
}

// 0 when a call returned `result` of 0 or more, else its errno.
int errnoOf(long result) { return result >= 0 ? 0 : errno; }

// `port` is in host byte order. Port 0 is for binding: the kernel then picks a free one, so tests
// running side by side do not collide.
sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  return address;
}

// What the rows try things on: a share directory and what lies around it, a listening
// TCP socket and abstract UNIX socket, and a process the test started (a sibling of
// the child that confines itself).
class Scene {
 public:
  // Runs in the parent, before any fork. A step that throws here leaves no `Scene`, and the
  // destructor does not run.
  Scene() {
    fs::create_directory(share());
    fs::create_directory(sibling());
    fs::create_directory(home());
    writeFile(share() / "existing", "in the share");
    // One file for each try: the unconfined try really removes or renames its own, and the
    // confined one must still find a file there, or it would get ENOENT instead of a denial.
    for (std::string_view tag : {"unconfined", "confined"}) writeFile(share() / ("removable-" + std::string(tag)), "");
    writeFile(home() / "secret", "the user's");
    writeFile(outside(), "somewhere else");
    writeFile(readable(), "named by the policy");
    // The home is not in the policy, so after confinement this file can be read only through this
    // descriptor.
    openedBefore_ = ::open((home() / "secret").c_str(), O_RDONLY | O_CLOEXEC);

    tcpListener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // In and out: `getsockname` reads the room there is and writes the size used. The UDP socket
    // below uses it again, for an address of the same type.
    socklen_t length = sizeof address;
    if (::bind(tcpListener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(tcpListener_, 8) != 0 ||
        ::getsockname(tcpListener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "a listening TCP socket");
    }
    // The address was bound with port 0, so the port is known only once `getsockname` has told it.
    tcpPort_ = ntohs(address.sin_port);

    unixListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Abstract names belong to no directory that would keep them apart, so the process id does,
    // for test programs running at once. Scenes made one after another in a process share the
    // name, which is free again once the listener is closed everywhere; close-on-exec keeps the
    // sleeper from holding it.
    abstractName_ = "zarvo-sandbox-test-" + std::to_string(::getpid());
    sockaddr_un unixAddress = abstractAddress();
    // The exact length matters: in an abstract address every byte counted belongs to the name,
    // trailing zeros too. The pathname socket below can pass the whole structure, because its name
    // ends at the first zero.
    if (::bind(unixListener_, reinterpret_cast<sockaddr*>(&unixAddress), abstractAddressLength()) != 0 ||
        ::listen(unixListener_, 8) != 0) {
      throw std::system_error(errno, std::generic_category(), "a listening abstract UNIX socket");
    }

    pathnameListener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un pathname = pathnameAddress();
    if (::bind(pathnameListener_, reinterpret_cast<sockaddr*>(&pathname), sizeof pathname) != 0 ||
        ::listen(pathnameListener_, 8) != 0) {
      throw std::system_error(errno, std::generic_category(), "a listening pathname UNIX socket");
    }
    // Nothing reads from it: it only gives the datagrams of the UDP row a bound port to go to.
    udpReceiver_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in udp = loopbackAddress(0);
    if (::bind(udpReceiver_, reinterpret_cast<sockaddr*>(&udp), sizeof udp) != 0 ||
        ::getsockname(udpReceiver_, reinterpret_cast<sockaddr*>(&udp), &length) != 0) {
      throw std::system_error(errno, std::generic_category(), "a UDP socket");
    }
    udpPort_ = ntohs(udp.sin_port);
    // Made before the sandbox, which the system-call filter would refuse: what Landlock
    // alone keeps them from is tried on these, one of each for either try.
    for (std::string_view tag : {"unconfined", "confined"}) {
      // A stream socket that is connected cannot be connected again (EISCONN), so the confined try
      // needs one that the unconfined try has not used.
      unixSockets_[std::string(tag)] = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      udpSockets_[std::string(tag)] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    }

    // Started by the parent, so it is a process outside the child's domain to signal. Should the
    // test program die before the destructor runs, it ends by itself after 600 seconds.
    const char* argv[] = {"sleep", "600", nullptr};
    // `posix_spawnp` returns the error number rather than setting errno, so the exception is made
    // from `error`.
    if (int error = ::posix_spawnp(&sleeper_, "sleep", nullptr, nullptr, const_cast<char**>(argv), environ)) {
      throw std::system_error(error, std::generic_category(), "sleep");
    }
  }
  // Runs only for a `Scene` fully made, so `sleeper_` is a real process id here; with -1, `kill`
  // would signal every process it may. The wait after the kill reaps the process, so that none is
  // left as a zombie.
  ~Scene() {
    ::kill(sleeper_, SIGKILL);
    ::waitpid(sleeper_, nullptr, 0);
    for (int fd : {openedBefore_, tcpListener_, unixListener_, pathnameListener_, udpReceiver_}) ::close(fd);
    for (const auto& [tag, fd] : unixSockets_) ::close(fd);
    for (const auto& [tag, fd] : udpSockets_) ::close(fd);
  }
  // The object owns descriptors and a process; a copy would close and kill them a second time.
  Scene(const Scene&) = delete;
  Scene& operator=(const Scene&) = delete;

  fs::path share() const { return root_.path() / "share"; }
  // Its name begins with the share's, so a check that compared paths as plain text would take it
  // for a part of the share.
  fs::path sibling() const { return root_.path() / "share-sibling"; }
  fs::path home() const { return root_.path() / "home"; }
  fs::path outside() const { return root_.path() / "outside"; }
  fs::path readable() const { return root_.path() / "readable"; }
  int openedBefore() const { return openedBefore_; }
  int tcpPort() const { return tcpPort_; }
  pid_t sleeper() const { return sleeper_; }
  // The first byte of `sun_path` stays zero, which is what marks the name as abstract; the name
  // follows without a terminator. It has to fit in what is left of `sun_path`: 19 characters and
  // the digits of a process id do.
  sockaddr_un abstractAddress() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, abstractName_.data(), abstractName_.size());
    return address;
  }
  // The listener binds and the row connects with this same address. The socket lies beside the
  // share directory, not in it.
  sockaddr_un pathnameAddress() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (root_.path() / "socket").c_str());
    return address;
  }
  int udpPort() const { return udpPort_; }
  // `tag` must be "unconfined" or "confined", the keys the constructor fills in; `at` throws for
  // any other.
  int unixSocketMadeBefore(const std::string& tag) const { return unixSockets_.at(tag); }
  int udpSocketMadeBefore(const std::string& tag) const { return udpSockets_.at(tag); }
  // The bytes before `sun_path`, the leading zero, then the name. For process 1234 on Linux: 2 + 1
  // + 23 = 26. The listener and whoever connects must pass the same length, or they name different
  // sockets.
  socklen_t abstractAddressLength() const {
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName_.size());
  }

  // Call it in the process to be confined: `/proc/self` is resolved at the call, so the parent
  // would get its own directory in /proc and not the child's.
  SandboxPolicy policy() const {
    // /proc/self: the sanitizers' runtimes read /proc/self/maps when they report, and
    // a report from a confined child must still say where.
    return {.writableDirectory = share(), .readablePaths = {readable(), fs::canonical("/proc/self")}};
  }

 private:
  // Declared first, so it is ready before the constructor's body makes paths from it, and the
  // directory outlives everything the destructor's body closes.
  testing::TemporaryDirectory root_;
  int openedBefore_ = -1;
  int tcpListener_ = -1;
  int tcpPort_ = 0;
  int unixListener_ = -1;
  int pathnameListener_ = -1;
  int udpReceiver_ = -1;
  int udpPort_ = 0;
  std::map<std::string, int> unixSockets_;
  std::map<std::string, int> udpSockets_;
  std::string abstractName_;
  pid_t sleeper_ = -1;
};

// One thing a process tries: 0 when it worked, else the errno. `tag` tells apart what
// it makes unconfined and confined.
using Action = int (*)(const Scene& scene, const std::string& tag);

struct Row {
  std::string_view name;
  // `tryRow` skips the row on a kernel below this, also where the system-call filter alone would
  // refuse the same thing.
  int abi;  // The Landlock ABI that checks it.
  Action action;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the
// bytes of the structure.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Opens without O_CREAT or O_TRUNC, so that only the right to write is tried: a missing file is
// ENOENT, and an existing one has its first byte overwritten. The errno is taken before `close`,
// which could change it.
int openForWriting(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  int error = errnoOf(fd);
  if (fd >= 0) {
    error = errnoOf(::write(fd, "x", 1));
    ::close(fd);
  }
  return error;
}

// O_EXCL makes a name that exists an error (EEXIST), so a success means a file was made; this is
// why callers put the tag in the name.
int create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  int error = errnoOf(fd);
  if (fd >= 0) ::close(fd);
  return error;
}

// With O_DIRECTORY it stands for listing: Landlock checks the right when the directory is opened,
// so no entry has to be read.
int openForReading(const fs::path& path, int flags = 0) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  int error = errnoOf(fd);
  if (fd >= 0) ::close(fd);
  return error;
}

// Gives the errno of whichever call failed. Confined, `socket` may already be refused, before
// `connect` is reached; either counts as a denial.
int connectTo(int domain, const sockaddr* address, socklen_t length) {
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = errnoOf(::connect(fd, address, length));
  ::close(fd);
  return error;
}

// Each action must work unconfined and give EACCES or EPERM confined. The lambdas capture nothing,
// so they convert to the plain function pointer `Action` and the table can be constexpr.
constexpr auto kDenied = std::to_array<Row>({
    {"WritingAFileOutsideTheWritableDirectory", 1,
     [](const Scene& scene, const std::string&) { return openForWriting(scene.outside()); }},
    {"CreatingAFileInASiblingOfTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) { return create(scene.sibling() / tag); }},
    {"ReadingAFileOfTheHome", 1,
     [](const Scene& scene, const std::string&) { return openForReading(scene.home() / "secret"); }},
    {"ListingADirectoryOutside", 1,
     [](const Scene& scene, const std::string&) { return openForReading(scene.home(), O_DIRECTORY); }},
    {"ExecutingAProgram", 1,
     [](const Scene&, const std::string&) {
       pid_t child = 0;
       const char* argv[] = {"/bin/true", nullptr};
       // The result is an errno already, a failure to execute in the new process included, so it
       // does not go through `errnoOf`. There is a child to wait for only when it is 0.
       int error = ::posix_spawn(&child, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ);
       if (error == 0) ::waitpid(child, nullptr, 0);
       return error;
     }},
    {"RemovingAFileInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) {
       return errnoOf(::unlink((scene.share() / ("removable-" + tag)).c_str()));
     }},
    {"RenamingAFileInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) {
       // Takes the same files as the removing row without a clash, because `tryRow` makes a new
       // `Scene` for each row.
       return errnoOf(
           ::rename((scene.share() / ("removable-" + tag)).c_str(), (scene.share() / ("renamed-" + tag)).c_str()));
     }},
    {"MakingADirectoryInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) {
       return errnoOf(::mkdir((scene.share() / ("directory-" + tag)).c_str(), 0700));
     }},
    {"MakingASymbolicLinkInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) {
       // The target is only stored as text and is not opened, so what is tried is the making of
       // the link and not access to its target.
       return errnoOf(::symlink("/etc/passwd", (scene.share() / ("link-" + tag)).c_str()));
     }},
    {"MakingAFifoInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) {
       return errnoOf(::mkfifo((scene.share() / ("fifo-" + tag)).c_str(), 0600));
     }},
    {"TruncatingAFileOutside", 3,
     [](const Scene& scene, const std::string&) { return errnoOf(::truncate(scene.outside().c_str(), 1)); }},
    {"ConnectingATcpSocket", 4,
     [](const Scene& scene, const std::string&) {
       sockaddr_in address = loopbackAddress(scene.tcpPort());
       return connectTo(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof address);
     }},
    {"BindingATcpSocket", 4,
     [](const Scene&, const std::string&) {
       int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
       if (fd < 0) return errno;
       sockaddr_in address = loopbackAddress(0);
       // Port 0 again, so a failure cannot come from a port in use.
       int error = errnoOf(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
       ::close(fd);
       return error;
     }},
    {"SignallingAProcessOutsideTheSandbox", 6,
     [](const Scene& scene, const std::string&) { return errnoOf(::kill(scene.sleeper(), SIGCONT)); }},
    {"ConnectingToAnAbstractUnixSocketOutsideTheSandbox", 6,
     [](const Scene& scene, const std::string&) {
       sockaddr_un address = scene.abstractAddress();
       return connectTo(AF_UNIX, reinterpret_cast<sockaddr*>(&address), scene.abstractAddressLength());
     }},
    {"ConnectingToAPathnameUnixSocketOnASocketMadeBefore", 9,
     [](const Scene& scene, const std::string& tag) {
       sockaddr_un address = scene.pathnameAddress();
       return errnoOf(
           ::connect(scene.unixSocketMadeBefore(tag), reinterpret_cast<sockaddr*>(&address), sizeof address));
     }},
    {"SendingUdpOnASocketMadeBefore", 10,
     [](const Scene& scene, const std::string& tag) {
       sockaddr_in address = loopbackAddress(scene.udpPort());
       return errnoOf(::sendto(scene.udpSocketMadeBefore(tag), "x", 1, 0, reinterpret_cast<sockaddr*>(&address),
                               sizeof address));
     }},
});

// Each action must give 0 both times, which shows that the policy's grants reach far enough; a
// sandbox that refused everything would pass the rows above.
constexpr auto kAllowed = std::to_array<Row>({
    {"WritingAFileInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string&) { return openForWriting(scene.share() / "existing"); }},
    {"CreatingAFileInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string& tag) { return create(scene.share() / ("made-" + tag)); }},
    {"TruncatingAFileInTheWritableDirectory", 1,
     [](const Scene& scene, const std::string&) {
       // Tries both ways of truncating: O_TRUNC cuts the file to nothing, then `ftruncate` sets
       // its length to 3. Below ABI 3 Landlock does not check truncation; from there on the rule
       // for the writable directory has to grant it.
       int fd = ::open((scene.share() / "existing").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
       int error = errnoOf(fd);
       if (fd >= 0) {
         error = errnoOf(::ftruncate(fd, 3));
         ::close(fd);
       }
       return error;
     }},
    {"ListingTheWritableDirectory", 1,
     [](const Scene& scene, const std::string&) { return openForReading(scene.share(), O_DIRECTORY); }},
    {"ReadingADescriptorOpenedBefore", 1,
     [](const Scene& scene, const std::string&) {
       char byte = 0;
       // Reads at offset 0 each time, so the result does not hang on the file offset, which the
       // child's descriptor shares with the parent's.
       return errnoOf(::pread(scene.openedBefore(), &byte, 1, 0));
     }},
    {"ReadingAPathThePolicyNames", 1,
     [](const Scene& scene, const std::string&) { return openForReading(scene.readable()); }},
});

// "<errno unconfined> <errno confined>", or why the child could not confine itself.
std::string tryUnconfinedThenConfined(const Scene& scene, const Row& row) {
  // The unconfined try has to come first: both run in this one process, and nothing lifts the
  // confinement afterwards.
  int unconfined = row.action(scene, "unconfined");
  // `required`, so that a missing layer is reported in words, which `tryRow` cannot read as
  // numbers, and not as a row that happened to work.
  std::expected<SandboxStatus, Error> status = confineProcess(scene.policy(), Enforcement::required);
  if (!status) return "not confined: " + status.error().message();
  int confined = row.action(scene, "confined");
  return std::to_string(unconfined) + " " + std::to_string(confined);
}

struct Tried {
  // -1 is neither success nor an errno, so a value that was not filled in stands out.
  int unconfined = -1;
  int confined = -1;
};

// Runs `row` in a forked child; skips the test where the kernel does not check it.
std::optional<Tried> tryRow(const Row& row) {
  int abi = landlockABIOrZero();
  // Asked before the `Scene` is made, so a skipped row starts no process and opens no socket.
  if (abi < row.abi) return std::nullopt;
  Scene scene;
  testing::ChildReport report = testing::runInForkedChild([&] { return tryUnconfinedThenConfined(scene, row); });
  EXPECT_EQ(report.exitStatus, 0) << report.text;
  Tried tried;
  std::istringstream words(report.text);
  // Reads two numbers: "0 13" is a success unconfined and EACCES confined. From "not confined:
  // ..." the first read fails and stores 0, and the second leaves -1, so the failure has to be
  // recorded here and not left to the checks of the values.
  if (!(words >> tried.unconfined >> tried.confined)) ADD_FAILURE() << "the child said: " << report.text;
  EXPECT_EQ(tried.unconfined, 0) << "it fails even unconfined: " << std::strerror(tried.unconfined);
  return tried;
}

std::string skipReason(const Row& row) {
  // For example "needs Landlock ABI 6; this kernel offers 4".
  return "needs Landlock ABI " + std::to_string(row.abi) + "; this kernel offers " +
         (landlockABI() ? std::to_string(landlockABIOrZero()) : "none (" + landlockABI().error().message() + ")");
}

class ConfinedProcessIsDenied : public ::testing::TestWithParam<Row> {};

TEST_P(ConfinedProcessIsDenied, WhatThePolicyDoesNotAllow) {
  std::optional<Tried> tried = tryRow(GetParam());
  // GTEST_SKIP returns from the test, so `tried` holds a value below it.
  if (!tried) GTEST_SKIP() << skipReason(GetParam());
  // Landlock answers EACCES for paths and TCP, and EPERM for signals and abstract sockets. Any
  // other errno, such as ENOENT or EISCONN, means the try failed for a reason of its own and shows
  // no denial.
  EXPECT_TRUE(tried->confined == EACCES || tried->confined == EPERM)
      << "confined, it gave " << tried->confined << " (" << std::strerror(tried->confined) << ")";
}

// The row's name becomes part of the test's name, so names in the tables must be unique and made
// of letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Rows, ConfinedProcessIsDenied, ::testing::ValuesIn(kDenied),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

class ConfinedProcessMay : public ::testing::TestWithParam<Row> {};

TEST_P(ConfinedProcessMay, DoWhatThePolicyAllows) {
  std::optional<Tried> tried = tryRow(GetParam());
  if (!tried) GTEST_SKIP() << skipReason(GetParam());
  EXPECT_EQ(tried->confined, 0) << "confined, it gave " << std::strerror(tried->confined);
}

INSTANTIATE_TEST_SUITE_P(Rows, ConfinedProcessMay, ::testing::ValuesIn(kAllowed),
                         [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// "files,execution,...": the report's names, in order.
std::string namesOf(const std::vector<Confinement>& confined) {
  // Comparing one joined string checks at once which names are present, which are absent and their
  // order.
  std::string names;
  for (Confinement confinement : confined)
    names += (names.empty() ? "" : ",") + std::string(confinementName(confinement));
  return names;
}

// A child's report as lines of "name=value", read back by name.
using Fields = std::map<std::string, std::string>;

// A value must not hold a newline and a name must not hold "=", or `fieldsOf` would split them
// elsewhere.
std::string reported(const Fields& fields) {
  std::string text;
  for (const auto& [name, value] : fields) text += name + "=" + value + "\n";
  return text;
}

Fields fieldsOf(const std::string& text) {
  Fields fields;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Splits at the first "=" only, since values may hold more: the EOPNOTSUPP reason ends in
    // "lsm=)". A line without one, such as other output of the child, is passed over.
    std::size_t equals = line.find('=');
    if (equals != std::string::npos) fields[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return fields;
}

// What a process without Landlock is told, for each way a kernel can lack it: the
// seccomp filter makes Landlock's calls fail as that kernel's would.
struct Unavailability {
  std::string_view errnoName;
  int errorNumber;
  // The whole message expected, not a part of it.
  std::string_view reason;
};

// The first two errnos have a wording of their own in `landlockABI`; EPERM stands for the rest,
// which get the system's description.
constexpr auto kUnavailabilities = std::to_array<Unavailability>({
    {"ENOSYS", ENOSYS, "this kernel has no Landlock"},
    {"EOPNOTSUPP", EOPNOTSUPP, "Landlock is built into this kernel but was not enabled at boot (it is not in lsm=)"},
    {"EPERM", EPERM, "Landlock cannot be used here: Operation not permitted"},
});

TEST(SandboxTest, WithoutLandlockBestEffortGoesOnUnconfinedAndRequiredIsAnError) {
  for (const Unavailability& unavailable : kUnavailabilities) {
    SCOPED_TRACE(unavailable.errnoName);
    Scene scene;
    Fields fields = fieldsOf(testing::runInForkedChild([&] {
                               // The child cannot skip the test itself, so it sends the reason
                               // back under "skip" and the parent does it.
                               if (std::string why; !testing::makeLandlockUnavailable(unavailable.errorNumber, why)) {
                                 return reported({{"skip", why}});
                               }
                               // This must come before the best-effort call. With Landlock
                               // refused, `required` returns before the system-call filter is
                               // installed, so the process is still unconfined for the second
                               // call, which does install it.
                               auto required = confineProcess(scene.policy(), Enforcement::required);
                               auto bestEffort = confineProcess(scene.policy(), Enforcement::bestEffort);
                               return reported({
                                   {"abi", std::to_string(landlockABIOrZero())},
                                   {"required", required ? "confined" : required.error().message()},
                                   {"best effort", bestEffort ? std::to_string(bestEffort->abi) : "an error"},
                                   {"confined", bestEffort ? namesOf(bestEffort->confined) : ""},
                                   {"reason", bestEffort ? bestEffort->reason : ""},
                                   // Nothing is confined: what the policy denies still works.
                                   {"writing outside", std::to_string(openForWriting(scene.outside()))},
                               });
                             }).text);
    if (fields.contains("skip")) GTEST_SKIP() << "no seccomp filter can be installed: " << fields["skip"];
    EXPECT_EQ(fields["abi"], "0");
    EXPECT_EQ(fields["required"], unavailable.reason);
    // The ABI in the status, 0 because no ruleset is in force; "an error" here would mean that
    // best effort gave up.
    EXPECT_EQ(fields["best effort"], "0");
    // What the system-call filter keeps out, which needs no Landlock.
    EXPECT_EQ(fields["confined"],
              "execution,tcp,abstractUnixSockets,udp,pathnameUnixSockets,hardLinks,namespaces,"
              "mounts,terminalInput,terminalControl,kernelInterfaces,machineSettings,fileWatching,"
              "otherProcesses");
    // Landlock's reason alone: a filter that failed as well would add its own after "; ".
    EXPECT_EQ(fields["reason"], unavailable.reason);
    EXPECT_EQ(fields["writing outside"], "0");
  }
}

TEST(SandboxTest, RequiredConfinementSaysWhatTheKernelsABIConfines) {
  int abi = landlockABIOrZero();
  if (abi == 0) GTEST_SKIP() << "no Landlock: " << landlockABI().error().message();
  Scene scene;
  Fields fields = fieldsOf(testing::runInForkedChild([&] {
                             auto status = confineProcess(scene.policy(), Enforcement::required);
                             if (!status) return reported({{"error", status.error().message()}});
                             std::string handled;
                             for (std::string_view name : status->handled) {
                               handled += (handled.empty() ? "" : ",") + std::string(name);
                             }
                             return reported({{"abi", std::to_string(status->abi)},
                                              {"confined", namesOf(status->confined)},
                                              {"handled", handled},
                                              {"filter", status->systemCallFilter ? "in force" : "none"},
                                              {"reason", status->reason}});
                           }).text);
  ASSERT_FALSE(fields.contains("error")) << fields["error"];
  EXPECT_EQ(fields["abi"], std::to_string(abi));
  std::string expected = "files,execution,tcp";
  // The one name here that depends on the ABI: only Landlock keeps signals in, while the filter
  // covers the others after "files" at any ABI.
  if (abi >= 6) expected += ",signals";
  expected +=
      ",abstractUnixSockets,udp,pathnameUnixSockets,hardLinks,namespaces,mounts,terminalInput,terminalControl,"
      "kernelInterfaces,machineSettings,fileWatching,otherProcesses";
  EXPECT_EQ(fields["confined"], expected);
  // Each right from the ABI that brought it, as the kernel's documentation says.
  struct RightSince {
    std::string_view name;
    int abi;
  };
  // Written out apart from the table in sandbox.cpp, so that a wrong ABI there can show up. The
  // order must be the same as there, since the names are compared as one string.
  constexpr auto kRightsSince = std::to_array<RightSince>({
      {"fs.execute", 1},
      {"fs.write_file", 1},
      {"fs.read_file", 1},
      {"fs.read_dir", 1},
      {"fs.remove_dir", 1},
      {"fs.remove_file", 1},
      {"fs.make_char", 1},
      {"fs.make_dir", 1},
      {"fs.make_reg", 1},
      {"fs.make_sock", 1},
      {"fs.make_fifo", 1},
      {"fs.make_block", 1},
      {"fs.make_sym", 1},
      {"fs.refer", 2},
      {"fs.truncate", 3},
      {"fs.ioctl_dev", 5},
      {"fs.resolve_unix", 9},
      {"net.bind_tcp", 4},
      {"net.connect_tcp", 4},
      {"net.bind_udp", 10},
      {"net.connect_send_udp", 10},
      {"scope.abstract_unix_socket", 6},
      {"scope.signal", 6},
  });
  std::string handled;
  for (const RightSince& right : kRightsSince) {
    // On ABI 4, for example, this takes the names from fs.execute to fs.truncate, passes over
    // fs.ioctl_dev and fs.resolve_unix, and adds the two TCP rights.
    if (abi >= right.abi) handled += (handled.empty() ? "" : ",") + std::string(right.name);
  }
  EXPECT_EQ(fields["handled"], handled);
  EXPECT_EQ(fields["filter"], "in force");
  EXPECT_EQ(fields["reason"], "");
}

// A policy the process cannot be confined to is an error whatever the enforcement,
// and leaves the process as it was; a readable path that is not there is left out.
TEST(SandboxTest, APolicyThatCannotBeKeptIsAnErrorAndConfinesNothing) {
  // The cases that end confined expect a write outside to be denied, which only Landlock does.
  if (landlockABIOrZero() == 0) GTEST_SKIP() << "no Landlock: " << landlockABI().error().message();
  struct PolicyCase {
    std::string_view name;
    // A function and not a value, because the paths exist only once the case's `Scene` is made.
    SandboxPolicy (*policy)(const Scene&);
    std::string_view error;  // A part of the error; empty: confined.
  };
  const auto cases = std::to_array<PolicyCase>({
      {"a writable directory that is not there",
       [](const Scene& scene) {
         return SandboxPolicy{.writableDirectory = scene.share() / "gone", .readablePaths = {}};
       },
       "No such file or directory"},
      {"a writable directory that is a file",
       [](const Scene& scene) { return SandboxPolicy{.writableDirectory = scene.outside(), .readablePaths = {}}; },
       "is not a directory"},
      {"a readable path below a file",
       [](const Scene& scene) {
         // This gives ENOTDIR and not ENOENT, so it is not taken for a path that is merely absent.
         // The error comes while the rules are being added, before the process is restricted, so
         // nothing is in force yet.
         return SandboxPolicy{.writableDirectory = scene.share(), .readablePaths = {scene.outside() / "below"}};
       },
       "Not a directory"},
      {"a readable path that is not there",
       [](const Scene& scene) {
         return SandboxPolicy{.writableDirectory = scene.share(), .readablePaths = {scene.home() / "gone"}};
       },
       ""},
      // Confined all the same, with no place to write (a share whose directory cannot be made).
      {"no writable directory",
       [](const Scene&) { return SandboxPolicy{.writableDirectory = std::nullopt, .readablePaths = {}}; }, ""},
  });
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // first fork.
    std::ofstream(scene.share() / "copy.dat") << "stored";
    for (Enforcement enforcement : {Enforcement::bestEffort, Enforcement::required}) {
      // A new child for each enforcement, since a confined one could not show what the other does.
      Fields fields = fieldsOf(testing::runInForkedChild([&] {
                                 auto status = confineProcess(c.policy(scene), enforcement);
                                 return reported({{"outcome", status ? "confined" : status.error().message()},
                                                  {"writing outside", std::to_string(openForWriting(scene.outside()))},
                                                  {"writing in the share directory",
                                                   std::to_string(openForWriting(scene.share() / "copy.dat"))}});
                               }).text);
      if (c.error.empty()) {
        EXPECT_EQ(fields["outcome"], "confined");
        EXPECT_EQ(fields["writing outside"], std::to_string(EACCES));
        // An empty optional compares unequal to any path, so for the case with no writable
        // directory this is false and even the share directory must refuse the write.
        const bool writable = c.policy(scene).writableDirectory == scene.share();
        EXPECT_EQ(fields["writing in the share directory"], writable ? "0" : std::to_string(EACCES));
      } else {
        EXPECT_NE(fields["outcome"].find(c.error), std::string::npos) << fields["outcome"];
        // The write outside still works, so a refused policy has left no layer of Landlock behind.
        EXPECT_EQ(fields["writing outside"], "0");
      }
    }
  }
}

TEST(SandboxTest, AProcessWithASecondThreadIsNotConfined) {
  Scene scene;
  Fields fields = fieldsOf(testing::runInForkedChild([&] {
                             // Keeps the second thread alive while `confineProcess` counts;
                             // without it the thread could end first and the count be 1.
                             std::promise<void> release;
                             std::thread second([done = release.get_future()]() mutable { done.wait(); });
                             // Best effort, to show that a second thread is an error even there
                             // and not one more layer to do without.
                             auto status = confineProcess(scene.policy(), Enforcement::bestEffort);
                             // Before the join, which would otherwise wait for a thread that is
                             // itself still waiting.
                             release.set_value();
                             second.join();
                             return reported({{"outcome", status ? "confined" : status.error().message()},
                                              {"writing outside", std::to_string(openForWriting(scene.outside()))}});
                           }).text);
  // The number is left out of the comparison, because a ThreadSanitizer build counts its runtime's
  // thread too.
  EXPECT_TRUE(fields["outcome"].starts_with("entering the sandbox: needs the process's only thread, and it has "))
      << fields["outcome"];
  EXPECT_EQ(fields["writing outside"], "0");
}

// clone3 answers ENOSYS, so that glibc starts threads with clone, whose flags the filter
// reads: a confined process still has threads.
TEST(SandboxTest, AConfinedProcessStartsThreads) {
  Scene scene;
  Fields fields = fieldsOf(testing::runInForkedChild([&] {
                             auto status = confineProcess(scene.policy(), Enforcement::required);
                             if (!status) return reported({{"error", status.error().message()}});
                             // With no arguments and a size of 0, a kernel that has clone3 would
                             // answer EINVAL, so ENOSYS shows that the call did not reach it.
                             long clone3 = ::syscall(SYS_clone3, nullptr, 0);
                             // Saved at once, since starting the thread below may change errno.
                             int clone3Error = errno;
                             std::atomic<bool> ran = false;
                             std::thread second([&ran] { ran = true; });
                             second.join();
                             return reported({{"clone3", clone3 < 0 ? std::strerror(clone3Error) : "ran"},
                                              {"thread", ran ? "ran" : "did not run"}});
                           }).text);
  ASSERT_FALSE(fields.contains("error")) << fields["error"];
  EXPECT_EQ(fields["clone3"], std::strerror(ENOSYS));
  EXPECT_EQ(fields["thread"], "ran");
}

// The filter checks x86_64's numbers; a call made under another ABI (i386's int 0x80,
// x32's numbers) could name a refused call by another number, and ends the process.
TEST(SandboxTest, ACallOfAnotherABIEndsTheConfinedProcess) {
  struct OtherABI {
    std::string_view name;
    long (*call)();
  };
  constexpr auto kOtherABIs = std::to_array<OtherABI>({
      {"i386 (int 0x80), getpid",
       [] {
         long result = 20;  // i386's getpid.
         // `int $0x80` enters the kernel by the i386 table even from a 64-bit process. The
         // register carries the number in and the result out, hence "+a".
         asm volatile("int $0x80" : "+a"(result) : : "memory");
         return result;
       }},
      {"x32, getpid", [] { return ::syscall(0x40000000L | SYS_getpid); }},
  });
  for (const OtherABI& abi : kOtherABIs) {
    SCOPED_TRACE(abi.name);
    Scene scene;
    // A child for each call, since the call is expected to end it. A getpid is harmless in itself,
    // so the end comes from the ABI it is made under and not from what it asks.
    testing::ChildReport report = testing::runInForkedChild([&] {
      auto status = confineProcess(scene.policy(), Enforcement::required);
      if (!status) return "not confined: " + status.error().message();
      abi.call();
      // Reached only when the call was let through; the child then ends without SIGSYS, and the
      // check below shows this text.
      return std::string("the call returned");
    });
    EXPECT_EQ(report.signal, SIGSYS) << report.text;
  }
}

// The program in front of a command: Landlock's calls fail in what it runs, as asked.
TEST(SandboxTest, TheLandlockUnavailableProgramMakesLandlockFailInWhatItRuns) {
  if (!testing::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
  // Asks for the ABI version with a raw call, as `landlockABI` does, from a program that knows
  // nothing of this code. `use_errno` makes ctypes keep the errno of the call, which `get_errno`
  // then reads.
  const std::string probe =
      "import ctypes\n"
      "libc = ctypes.CDLL(None, use_errno=True)\n"
      "print(libc.syscall(444, None, 0, 1), ctypes.get_errno())\n";
  for (const Unavailability& unavailable : kUnavailabilities) {
    SCOPED_TRACE(unavailable.errnoName);
    testing::CommandResult result = testing::runCommand(
        {ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, std::string(unavailable.errnoName), "python3", "-c", probe});
    if (result.exitStatus == 125) GTEST_SKIP() << "no seccomp filter can be installed: " << result.standardError;
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    // For ENOSYS, 38 on x86_64, the output is "-1 38".
    EXPECT_EQ(result.standardOutput, "-1 " + std::to_string(unavailable.errorNumber) + "\n");
  }
  // EIO is none of the errnos in the table. `true` would exit with 0, so a status of 2 shows that
  // the name was refused and the command's own status did not come through.
  testing::CommandResult unknown = testing::runCommand({ZARVO_LANDLOCK_UNAVAILABLE_PROGRAM, "EIO", "true"});
  EXPECT_EQ(unknown.exitStatus, 2);
}

}  // namespace
}  // namespace zarvo
