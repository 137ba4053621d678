// The floor's sandbox: what zarvo-share's sandbox costs, done the cheapest way. A broker
// is forked before anything is confined and runs the opener (the confined process may
// run nothing); Landlock then confines the process to reading its inputs and writing in
// the share directory, handling every right the kernel's ABI knows, and the same
// seccomp filter as zarvo-share's (sandbox/system_call_filter.h), the very program it
// loads, goes in after it.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "floor.h"
#include "sandbox/system_call_filter_program.h"

extern char** environ;

int floor_broker = -1;

// The ruleset's attributes up to ABI 6 (scoped), which older headers lack.
struct ruleset_attributes {
  uint64_t handled_access_fs;
  uint64_t handled_access_net;
  uint64_t scoped;
};

static const char kLinkPrefix[] = "zarvo://share?manifest=";

// The broker's loop: each request is a link, each answer one byte, 1 when the opener
// exited 0. It ends when the socket closes.
static void serve(int socket, const char* opener) {
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  static char link[8192];
  for (;;) {
    ssize_t received = recv(socket, link, sizeof link - 1, 0);
    if (received < 0 && errno == EINTR) continue;
    if (received <= 0) _exit(0);
    link[received] = '\0';
    char answer = 0;
    if (strncmp(link, kLinkPrefix, sizeof kLinkPrefix - 1) == 0) answer = floor_run_opener(opener, link);
    send(socket, &answer, 1, MSG_NOSIGNAL);
  }
}

static int landlock_abi(void) {
  long abi = syscall(SYS_landlock_create_ruleset, NULL, 0, LANDLOCK_CREATE_RULESET_VERSION);
  return abi < 0 ? 0 : (int)abi;
}

static bool add_rule(int ruleset, const char* path, uint64_t rights, uint64_t handled) {
  int anchor = open(path, O_PATH | O_CLOEXEC);
  if (anchor < 0) return false;
  struct landlock_path_beneath_attr rule = {.allowed_access = rights & handled, .parent_fd = anchor};
  bool added = syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0;
  close(anchor);
  return added;
}

// zarvo-share's filter, the very program it loads (made at build time from its rules).
static bool install_filter(void) {
  struct sock_fprog program = {.len = sizeof kSystemCallFilterProgram / sizeof kSystemCallFilterProgram[0],
                               .filter = (struct sock_filter*)kSystemCallFilterProgram};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

bool floor_enter_sandbox(const char* share_directory, const char* const* readable, size_t count, const char* opener) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) {
    floor_fail("the broker's socket", strerror(errno));
    return false;
  }
  pid_t broker = fork();
  if (broker < 0) {
    floor_fail("the broker", strerror(errno));
    return false;
  }
  if (broker == 0) {
    close(ends[0]);
    serve(ends[1], opener);
  }
  close(ends[1]);
  floor_broker = ends[0];

  int abi = landlock_abi();
  if (abi == 0) return install_filter();  // No Landlock: the filter, and the broker runs the opener.
  const uint64_t kReadFile = LANDLOCK_ACCESS_FS_READ_FILE, kReadDir = LANDLOCK_ACCESS_FS_READ_DIR;
  struct ruleset_attributes attributes = {.handled_access_fs = (LANDLOCK_ACCESS_FS_MAKE_SYM << 1) - 1};
  if (abi >= 2) attributes.handled_access_fs |= 1ULL << 13;  // refer
  if (abi >= 3) attributes.handled_access_fs |= 1ULL << 14;  // truncate
  if (abi >= 4) attributes.handled_access_net = 3;           // bind and connect TCP
  if (abi >= 5) attributes.handled_access_fs |= 1ULL << 15;  // ioctl on devices
  if (abi >= 6) attributes.scoped = 3;                       // abstract sockets, signals
  if (abi >= 9) attributes.handled_access_fs |= 1ULL << 16;  // pathname UNIX sockets
  if (abi >= 10) attributes.handled_access_net |= 0xC;       // bind, connect and send UDP
  size_t size = abi >= 6 ? sizeof attributes : abi >= 4 ? 2 * sizeof(uint64_t) : sizeof(uint64_t);
  int ruleset = (int)syscall(SYS_landlock_create_ruleset, &attributes, size, 0);
  if (ruleset < 0) {
    floor_fail("a Landlock ruleset", strerror(errno));
    return false;
  }
  uint64_t handled = attributes.handled_access_fs;
  bool ruled = add_rule(
      ruleset, share_directory,
      LANDLOCK_ACCESS_FS_WRITE_FILE | kReadFile | kReadDir | LANDLOCK_ACCESS_FS_MAKE_REG | (1ULL << 14), handled);
  for (size_t i = 0; ruled && i < count; ++i) ruled = add_rule(ruleset, readable[i], kReadFile, handled);
  if (!ruled || prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || syscall(SYS_landlock_restrict_self, ruleset, 0) != 0) {
    floor_fail("the sandbox", strerror(errno));
    close(ruleset);
    return false;
  }
  close(ruleset);
  if (!install_filter()) {
    floor_fail("the system-call filter", "cannot be installed");
    return false;
  }
  return true;
}

bool floor_open_through_broker(char* link) {
  if (send(floor_broker, link, strlen(link), MSG_NOSIGNAL) < 0) return false;
  char answer = 0;
  ssize_t received;
  while ((received = recv(floor_broker, &answer, 1, 0)) < 0 && errno == EINTR) {
  }
  return received == 1 && answer == 1;
}
