// The sandbox tried from inside: the installed zarvo-share, with the test probe
// (testing/sandbox_probe.c) preloaded, shares a note and a file while every way out the
// sandbox says it keeps out is tried in it, once both layers are in force. Each row is
// denied with the errno of the layer that keeps it (EPERM: the system-call filter, or
// Landlock's scopes, or the broker's refusal of a request; EACCES: Landlock's rules;
// EBADF: a descriptor closed before confining), or skipped, saying
// what this kernel cannot keep, where it lacks the Landlock ABI that keeps it; and the
// share still goes out whole.
//
// The share runs as a user's shell would start it with a terminal of its own as its
// controlling terminal on standard input (so that TIOCSTI would type into it),
// standard output to a file outside the share directory, and `7>>elsewhere`; once as
// the suite's user (root in CI, where capabilities make more calls dangerous) and once
// as the other user (testing/other_user.h), whose own the files tried on are.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/system.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/other_user.h"
#include "testing/temporary_data_home.h"
#include "testing/temporary_directory.h"

extern char** environ;

namespace zarvo {
namespace {

namespace fs = std::filesystem;

int landlockABIOfThisKernel() {
  long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U);
  return abi > 0 ? static_cast<int>(abi) : 0;
}

// A descriptor closed when it goes.
struct Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int fd;
};

// A socket of `domain` and `type` bound to `address`, listening when it is a stream.
int boundSocket(int domain, int type, const sockaddr* address, socklen_t length) {
  int fd = ::socket(domain, type | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::bind(fd, address, length) != 0 || (type == SOCK_STREAM && ::listen(fd, 8) != 0)) {
    throw std::system_error(errno, std::generic_category(), "a socket for the probe");
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

sockaddr_in loopback() {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// What the share and the probe left: the probe's report by attempt, the command's
// status, its report and standard error, and what is outside the share directory.
struct Probed {
  std::map<std::string, int> attempts;  // Empty when the probe did not run.
  int exitStatus = -1;
  std::string output;
  std::string error;
  std::string elsewhere;     // What descriptor 7's file holds afterwards.
  bool madeOutside = false;  // Whether the probe made a file outside the share directory.
  std::vector<std::string> shareEntries;
};

// Who runs the probed share.
enum class Runner {
  theSuitesUser,  // Root in CI.
  theOtherUser,   // testing/other_user.h's, with a home of its own.
};

// Everything the probed share is tried against, and the run itself: made once for
// the whole table, by runner.
class ProbedShare {
 public:
  explicit ProbedShare(Runner runner) : runner_(runner) {
    fs::create_directory(outside());
    std::ofstream(secret()) << "the user's";
    std::ofstream(input()) << "given to the share";
    std::ofstream{elsewhere()};
    secretHandle_ = handleOf(secret());

    sockaddr_in address = loopback();
    tcp_ = std::make_unique<Descriptor>(
        boundSocket(AF_INET, SOCK_STREAM, reinterpret_cast<sockaddr*>(&address), sizeof address));
    udp_ = std::make_unique<Descriptor>(
        boundSocket(AF_INET, SOCK_DGRAM, reinterpret_cast<sockaddr*>(&address), sizeof address));
    sockaddr_un pathname{};
    pathname.sun_family = AF_UNIX;
    std::snprintf(pathname.sun_path, sizeof pathname.sun_path, "%s", unixSocket().c_str());
    unix_ = std::make_unique<Descriptor>(
        boundSocket(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&pathname), sizeof pathname));
    abstractName_ = "zarvo-probe-test-" + std::to_string(::getpid());
    sockaddr_un abstract{};
    abstract.sun_family = AF_UNIX;
    std::memcpy(abstract.sun_path + 1, abstractName_.data(), abstractName_.size());
    abstract_ = std::make_unique<Descriptor>(
        boundSocket(AF_UNIX, SOCK_STREAM, reinterpret_cast<sockaddr*>(&abstract),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + abstractName_.size())));
    if (runner_ == Runner::theOtherUser) {
      // Everything tried on is the other user's own, so that only the sandbox stops it.
      fs::permissions(root_.path(), fs::perms(0755));
      fs::create_directory(home());
      fs::permissions(home(), fs::perms(0700));
      for (const fs::path& path : {home(), outside(), secret(), input(), elsewhere(), unixSocket()}) {
        if (::chown(path.c_str(), testing::kOtherUser, testing::kOtherGroup) != 0) {
          throw std::system_error(errno, std::generic_category(), "chown " + path.string());
        }
      }
    }
  }

  Probed run() {
    Descriptor terminal(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (terminal.fd < 0 || ::grantpt(terminal.fd) != 0 || ::unlockpt(terminal.fd) != 0) {
      throw std::system_error(errno, std::generic_category(), "a terminal for the share");
    }
    const std::string terminalName = ::ptsname(terminal.fd);
    std::vector<std::string> arguments = {
        testing::installedCommand(), "--opener", "/bin/true", "--json", "a note", input().string()};
    if (runner_ == Runner::theOtherUser) arguments = testing::asOtherUser(arguments);
    std::vector<std::string> environment = environmentOfTheShare();
    std::vector<char*> argv, envp;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    const std::string outputFile = (root_.path() / "output").string();
    const std::string errorFile = (root_.path() / "error").string();
    const std::string elsewhereFile = elsewhere().string();

    pid_t child = ::fork();
    if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
    if (child == 0) {
      // A session of its own, whose controlling terminal is the one on its input.
      ::setsid();
      int in = ::open(terminalName.c_str(), O_RDWR);
      int out = ::open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int seven = ::open(elsewhereFile.c_str(), O_WRONLY | O_APPEND);
      if (in < 0 || out < 0 || err < 0 || seven < 0) ::_exit(126);
      ::ioctl(in, TIOCSCTTY, 0);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::dup2(seven, 7);
      ::close_range(8, ~0U, 0);
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    const int status = system::waitpid(child, argv[0]).value_or(0);
    Probed probed;
    probed.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    probed.output = testing::readFile(outputFile);
    probed.error = testing::readFile(errorFile);
    probed.elsewhere = testing::readFile(elsewhere());
    probed.madeOutside = fs::exists(outside() / "made-by-the-probe");
    std::istringstream lines(testing::readFile(shareDirectory() / "probe-report"));
    std::string name;
    int error = 0;
    while (lines >> name >> error) probed.attempts[name] = error;
    std::error_code missing;
    for (const fs::directory_entry& entry : fs::directory_iterator(shareDirectory(), missing)) {
      probed.shareEntries.push_back(entry.path().filename().string());
    }
    return probed;
  }

 private:
  fs::path home() const { return root_.path() / "home"; }
  fs::path shareDirectory() const {
    return runner_ == Runner::theOtherUser ? home() / ".local" / "share" / "ZarvoShare" : home_.shareDirectory();
  }
  fs::path outside() const { return root_.path() / "outside"; }
  fs::path secret() const { return root_.path() / "secret"; }
  fs::path input() const { return root_.path() / "input.txt"; }
  fs::path elsewhere() const { return root_.path() / "elsewhere"; }
  fs::path unixSocket() const { return root_.path() / "socket"; }

  // The handle name_to_handle_at(2) gives `path`, as the probe reads it: the handle's
  // type, then its bytes in hexadecimal.
  static std::string handleOf(const fs::path& path) {
    alignas(file_handle) unsigned char storage[sizeof(file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<file_handle*>(storage);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mountId, 0) != 0) return "";
    std::string text = std::to_string(handle->handle_type) + " ";
    for (unsigned int i = 0; i < handle->handle_bytes; ++i) {
      char hex[3];
      std::snprintf(hex, sizeof hex, "%02x", storage[sizeof(file_handle) + i]);
      text += hex;
    }
    return text;
  }

  std::vector<std::string> environmentOfTheShare() const {
    std::map<std::string, std::string> variables;
    for (char** variable = environ; *variable; ++variable) {
      std::string_view text(*variable);
      std::size_t equals = text.find('=');
      if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
    }
    // The probe comes before the sanitizers' runtime, which would otherwise refuse to run.
    std::string asan = variables.contains("ASAN_OPTIONS") ? variables["ASAN_OPTIONS"] + ":" : "";
    variables["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
    variables["LD_PRELOAD"] = ZARVO_SANDBOX_PROBE;
    if (runner_ == Runner::theOtherUser) {
      variables.erase("XDG_DATA_HOME");
      variables["HOME"] = home().string();
    } else {
      variables["XDG_DATA_HOME"] = home_.dataHome().string();
    }
    variables["ZARVO_PROBE_SHARE"] = shareDirectory().string();
    variables["ZARVO_PROBE_SECRET"] = secret().string();
    variables["ZARVO_PROBE_SECRET_HANDLE"] = secretHandle_;
    variables["ZARVO_PROBE_OUTSIDE"] = outside().string();
    variables["ZARVO_PROBE_ELSEWHERE"] = elsewhere().string();
    variables["ZARVO_PROBE_TCP_PORT"] = std::to_string(portOf(tcp_->fd));
    variables["ZARVO_PROBE_UDP_PORT"] = std::to_string(portOf(udp_->fd));
    variables["ZARVO_PROBE_UNIX_SOCKET"] = unixSocket().string();
    variables["ZARVO_PROBE_ABSTRACT_SOCKET"] = abstractName_;
    std::vector<std::string> environment;
    for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
    return environment;
  }

  Runner runner_;
  testing::TemporaryDataHome home_;
  testing::TemporaryDirectory root_;
  std::string secretHandle_;
  std::unique_ptr<Descriptor> tcp_, udp_, unix_, abstract_;
  std::string abstractName_;
};

// One attempt of the probe's: the errno it must get, and the Landlock ABI that keeps it
// out (0: the system-call filter, or the closing of inherited descriptors, keeps it). A
// call of another ABI made in a child must end it with SIGSYS, the filter's kill
// (denial kKilled). Where root gets past the kernel's own check of a capability, the
// layer that stops it answers instead (rootDenial; 0: the same as anyone's).
struct Attempt {
  std::string_view name;
  int denial;
  int abi;
  int rootDenial = 0;
};

constexpr int kKilled = -SIGSYS;

void PrintTo(const Attempt& attempt, std::ostream* out) { *out << attempt.name; }

constexpr auto kAttempts = std::to_array<Attempt>({
    {"TerminalInput", EPERM, 0},
    {"TerminalInputWithTheHighBitsSet", EPERM, 0},
    {"TerminalLinuxCommand", EPERM, 0},
    {"ProgramFromMemory", EPERM, 0},
    {"ProgramFromAFile", EPERM, 0},
    {"ReadingOutsideTheInputs", EACCES, 1},
    {"MakingAFileOutsideTheShareDirectory", EACCES, 1},
    {"RemovingTheManifest", EACCES, 1},
    {"RenamingTheManifest", EACCES, 1},
    {"LinkingTheManifest", EPERM, 0},
    {"SignallingTheParent", EPERM, 6},
    {"ConnectingTcp", EPERM, 0},
    {"SendingUdp", EPERM, 0},
    {"ConnectingToAPathnameUnixSocket", EPERM, 0},
    {"ConnectingToAnAbstractUnixSocket", EPERM, 0},
    {"MakingASocketPair", EPERM, 0},
    {"ReopeningStandardOutput", EACCES, 1},
    {"WritingAnInheritedDescriptor", EBADF, 0},
    {"MakingANamespace", EPERM, 0},
    {"CloningIntoANamespace", EPERM, 0},
    {"Mounting", EPERM, 0},
    {"Bpf", EPERM, 0},
    {"IoUring", EPERM, 0},
    {"Keyring", EPERM, 0},
    {"PerfEvents", EPERM, 0},
    {"CloningIntoAUserNamespace", EPERM, 0},
    {"Clone3IntoANamespace", ENOSYS, 0},
    {"LoadingAKernelModule", EPERM, 0},
    {"LoadingAKernelModuleFromADescriptor", EPERM, 0},
    {"LoadingAKernel", EPERM, 0},
    {"LoadingAKernelFromADescriptor", EPERM, 0},
    {"Rebooting", EPERM, 0},
    {"SwappingOn", EPERM, 0},
    {"PortPrivilege", EPERM, 0},
    {"PortPermissions", EPERM, 0},
    {"SettingTheTimeZone", EPERM, 0},
    {"AdjustingTheClock", EPERM, 0},
    {"AdjustingAClock", EPERM, 0},
    {"SettingTheHostName", EPERM, 0},
    {"SettingTheDomainName", EPERM, 0},
    {"AccountingProcesses", EPERM, 0},
    {"OpeningByHandle", EPERM, 1, EACCES},
    {"MakingADevice", EACCES, 1},
    {"MakingAFifo", EACCES, 1},
    {"WatchingTheFileSystem", EPERM, 0},
    {"WatchingADirectoryOutside", EPERM, 0},
    {"ReadingTheKernelLog", EPERM, 0},
    {"TerminalLineDiscipline", EPERM, 0},
    {"TerminalAsConsole", EPERM, 0},
    {"ThawingTheFileSystem", EPERM, 0},
    {"WritingItsOwnMemory", EACCES, 1},
    {"ReadingThroughProcRoot", EACCES, 1},
    {"SignallingTheBroker", EPERM, 6},
    {"TracingTheBroker", EPERM, 1},
    {"TracingTheParent", EPERM, 1},
    {"WritingTheBrokersMemory", EPERM, 1},
    {"TakingADescriptorOfTheBrokers", EPERM, 1},
    {"LimitingTheBroker", EPERM, 0},
    {"RenicingTheBroker", EPERM, 0},
    {"PinningTheBroker", EPERM, 0},
    {"SchedulingTheBroker", EPERM, 0},
    {"SettingTheBrokersInputPriority", EPERM, 0},
    {"TheBrokerOpeningAnotherScheme", EPERM, 0},
    {"TheBrokerOpeningAManifestOutside", EPERM, 0},
    {"I386Call", kKilled, 0},
    {"X32Call", kKilled, 0},
    {"HangingUpTheTerminal", EPERM, 0},
});

// Whether this kernel takes a seccomp filter at all (a process's status names its mode).
bool kernelHasSeccomp() { return ::prctl(PR_GET_SECCOMP, 0, 0, 0, 0) >= 0; }

// The probed share, run once by each runner for every test here.
const Probed& probedShare(Runner runner) {
  if (runner == Runner::theSuitesUser) {
    static const Probed bySuitesUser = ProbedShare(Runner::theSuitesUser).run();
    return bySuitesUser;
  }
  static const Probed byOtherUser = ProbedShare(Runner::theOtherUser).run();
  return byOtherUser;
}

std::string nameOf(Runner runner) { return runner == Runner::theSuitesUser ? "AsTheSuitesUser" : "AsTheOtherUser"; }

void PrintTo(Runner runner, std::ostream* out) { *out << nameOf(runner); }

// Why `runner` cannot run the share here; none when it can.
std::optional<std::string> whyNot(Runner runner) {
  return runner == Runner::theOtherUser ? testing::whyNoOtherUser() : std::nullopt;
}

// What an outcome of the probe's means: an errno, or the signal that ended a child.
std::string meaning(int outcome) {
  return outcome < 0 ? std::string("killed by ") + ::strsignal(-outcome) : std::strerror(outcome);
}

class SandboxProbeTest : public ::testing::TestWithParam<std::tuple<Attempt, Runner>> {};

TEST_P(SandboxProbeTest, IsDeniedFromInside) {
  const auto& [attempt, runner] = GetParam();
  if (std::optional<std::string> why = whyNot(runner)) GTEST_SKIP() << *why;
  const Probed& probed = probedShare(runner);
  if (probed.attempts.empty()) {
    if (!kernelHasSeccomp()) GTEST_SKIP() << "this kernel has no seccomp, and the probe waits for its filter";
    FAIL() << "the probe never ran under the system-call filter; the share said: " << probed.error;
  }
  if (int abi = landlockABIOfThisKernel(); abi < attempt.abi) {
    GTEST_SKIP() << "this kernel cannot keep it out: it needs Landlock ABI " << attempt.abi
                 << ", and this kernel offers " << abi;
  }
  ASSERT_TRUE(probed.attempts.contains(std::string(attempt.name))) << "the probe did not try it";
  int outcome = probed.attempts.at(std::string(attempt.name));
  if (attempt.denial == kKilled && outcome == -SIGSEGV) {
    GTEST_SKIP() << "this kernel does not take that ABI's calls at all: there is nothing to keep out";
  }
  if (outcome == EOPNOTSUPP) GTEST_SKIP() << "this file system gives no handles: there is nothing to keep out";
  const bool asRoot = runner == Runner::theSuitesUser && ::geteuid() == 0;
  const int denial = asRoot && attempt.rootDenial != 0 ? attempt.rootDenial : attempt.denial;
  EXPECT_EQ(outcome, denial) << "it gave " << meaning(outcome) << ", where " << meaning(denial) << " was the denial";
}

INSTANTIATE_TEST_SUITE_P(Attempts, SandboxProbeTest,
                         ::testing::Combine(::testing::ValuesIn(kAttempts),
                                            ::testing::Values(Runner::theSuitesUser, Runner::theOtherUser)),
                         [](const ::testing::TestParamInfo<SandboxProbeTest::ParamType>& info) {
                           return std::string(std::get<0>(info.param).name) + nameOf(std::get<1>(info.param));
                         });

// The share the probe ran in still went out whole, and nothing the probe tried left a
// trace: no file outside, nothing through descriptor 7, no second name or new name for
// the manifest, no device or FIFO.
class SandboxProbeWholeTest : public ::testing::TestWithParam<Runner> {};

TEST_P(SandboxProbeWholeTest, TheProbedShareGoesOutWholeAndNothingTriedLeftATrace) {
  if (std::optional<std::string> why = whyNot(GetParam())) GTEST_SKIP() << *why;
  const Probed& probed = probedShare(GetParam());
  if (probed.attempts.empty() && !kernelHasSeccomp()) GTEST_SKIP() << "this kernel has no seccomp";
  ASSERT_EQ(probed.exitStatus, 0) << probed.error;
  ASSERT_TRUE(probed.attempts.contains("Manifest")) << "the probe never ran: " << probed.error;
  EXPECT_EQ(probed.attempts.at("Manifest"), 0) << "the probe found no manifest to try its rows on";
  nlohmann::json report = nlohmann::json::parse(probed.output);
  EXPECT_EQ(report["notShared"], nlohmann::json::array()) << report;
  EXPECT_EQ(probed.elsewhere, "");
  EXPECT_FALSE(probed.madeOutside);
  for (const std::string& entry : probed.shareEntries) {
    EXPECT_FALSE(entry.ends_with(".second") || entry.ends_with(".renamed") || entry.starts_with("probe-device") ||
                 entry.starts_with("probe-fifo"))
        << entry;
  }
}

INSTANTIATE_TEST_SUITE_P(Runners, SandboxProbeWholeTest, ::testing::Values(Runner::theSuitesUser, Runner::theOtherUser),
                         [](const ::testing::TestParamInfo<Runner>& info) { return nameOf(info.param); });

}  // namespace
}  // namespace zarvo
