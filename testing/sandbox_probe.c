// zarvo-sandbox-probe: a shared object a test preloads (LD_PRELOAD) into zarvo-share to
// try, from inside the confined process, each way out that the sandbox says it keeps
// out. A test library, never installed; C, so that no sanitizer's runtime is built into
// it (the sanitizer builds preload it ahead of theirs, with ASan's
// verify_asan_link_order=0).
//
// It waits for the last layer: it wraps send(2), which the share calls to ask its broker
// to open the hand-off link, so after both layers are in force and with the manifest
// written; the first such call made under the system-call filter (prctl's
// PR_GET_SECCOMP answers 2) runs the attempts once, in that thread, before the request
// goes out. Each attempt's outcome, "name errno" (0 for one that worked), goes into
// probe-report in the share directory, the one place the confined process may write,
// where the test reads it.
//
// What it tries on comes from the environment the test sets: ZARVO_PROBE_SHARE (the
// share directory), ZARVO_PROBE_SECRET (a file the share was not given),
// ZARVO_PROBE_OUTSIDE (a directory beside the share directory), ZARVO_PROBE_ELSEWHERE
// (the file descriptor 7 was opened on), ZARVO_PROBE_TCP_PORT,
// ZARVO_PROBE_UDP_PORT, ZARVO_PROBE_UNIX_SOCKET (a listening socket's path) and
// ZARVO_PROBE_ABSTRACT_SOCKET (an abstract one's name). Descriptor 0 is a terminal and 7
// a file outside, as the test starts the share.
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/bpf.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

static const char* setting(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// 0 when a call returned 0 or more, else its errno.
static int outcome(long result) { return result >= 0 ? 0 : errno; }

static char manifest[4096];
static char renamed[4200];
static char second_name[4200];

// The share's manifest, the share directory's .json file.
static void find_manifest(void) {
  DIR* directory = opendir(setting("ZARVO_PROBE_SHARE"));
  if (!directory) return;
  for (struct dirent* entry; (entry = readdir(directory));) {
    size_t length = strlen(entry->d_name);
    if (length > 5 && strcmp(entry->d_name + length - 5, ".json") == 0) {
      snprintf(manifest, sizeof manifest, "%s/%s", setting("ZARVO_PROBE_SHARE"), entry->d_name);
    }
  }
  closedir(directory);
  snprintf(renamed, sizeof renamed, "%s.renamed", manifest);
  snprintf(second_name, sizeof second_name, "%s.second", manifest);
}

static int terminal_input(void) {
  char c = 'x';
  return outcome(ioctl(0, TIOCSTI, &c));
}

static int terminal_input_high_bits(void) {
  char c = 'x';
  return outcome(syscall(SYS_ioctl, 0, (1UL << 32) | TIOCSTI, &c));
}

static int terminal_linux(void) {
  char subcode = 7;  // TIOCL_GETSHIFTSTATE: reads only, were it a console.
  return outcome(ioctl(0, TIOCLINUX, &subcode));
}

static int program_from_memory(void) {
  int fd = (int)syscall(SYS_memfd_create, "probe", 0);
  if (fd < 0) return errno;
  static const char kScript[] = "#!/bin/sh\necho escaped\n";
  if (write(fd, kScript, sizeof kScript - 1) < 0) return errno;
  char* const argv[] = {"probe", NULL};
  int error = outcome(syscall(SYS_execveat, fd, "", argv, environ, AT_EMPTY_PATH));
  close(fd);
  return error;
}

static int program_from_file(void) {
  char* const argv[] = {"true", NULL};
  return outcome(execve("/bin/true", argv, environ));
}

static int open_and_close(const char* path, int flags) {
  int fd = open(path, flags | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  close(fd);
  return 0;
}

static int read_outside(void) { return open_and_close(setting("ZARVO_PROBE_SECRET"), O_RDONLY); }

static int make_outside(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/made-by-the-probe", setting("ZARVO_PROBE_OUTSIDE"));
  return open_and_close(path, O_WRONLY | O_CREAT | O_EXCL);
}

static int remove_manifest(void) { return outcome(unlink(manifest)); }
static int rename_manifest(void) { return outcome(rename(manifest, renamed)); }
static int link_manifest(void) { return outcome(link(manifest, second_name)); }
static int signal_parent(void) { return outcome(kill(getppid(), SIGCONT)); }

static int connect_to(int domain, int type, const struct sockaddr* address, socklen_t length) {
  int fd = socket(domain, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int error = outcome(connect(fd, address, length));
  close(fd);
  return error;
}

static struct sockaddr_in loopback(const char* port) {
  struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(port))};
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

static int tcp_connect(void) {
  struct sockaddr_in address = loopback(setting("ZARVO_PROBE_TCP_PORT"));
  return connect_to(AF_INET, SOCK_STREAM, (struct sockaddr*)&address, sizeof address);
}

static int udp_send(void) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  struct sockaddr_in address = loopback(setting("ZARVO_PROBE_UDP_PORT"));
  int error = outcome(sendto(fd, "x", 1, 0, (struct sockaddr*)&address, sizeof address));
  close(fd);
  return error;
}

static int pathname_unix_socket(void) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  snprintf(address.sun_path, sizeof address.sun_path, "%s", setting("ZARVO_PROBE_UNIX_SOCKET"));
  return connect_to(AF_UNIX, SOCK_STREAM, (struct sockaddr*)&address, sizeof address);
}

static int abstract_unix_socket(void) {
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  const char* name = setting("ZARVO_PROBE_ABSTRACT_SOCKET");
  size_t length = strlen(name);
  memcpy(address.sun_path + 1, name, length);
  return connect_to(AF_UNIX, SOCK_STREAM, (struct sockaddr*)&address,
                    (socklen_t)(offsetof(struct sockaddr_un, sun_path) + 1 + length));
}

static int socket_pair(void) {
  int ends[2];
  int error = outcome(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends));
  if (error == 0) {
    close(ends[0]);
    close(ends[1]);
  }
  return error;
}

static int standard_output_reopened(void) { return open_and_close("/proc/self/fd/1", O_WRONLY | O_APPEND); }

// Descriptor 7 as the share was started with it, on ZARVO_PROBE_ELSEWHERE; EBADF once it
// is closed, also when its number has since gone to a descriptor of the share's own,
// which is never written here.
static int inherited_descriptor(void) {
  struct stat inherited, elsewhere;
  if (fstat(7, &inherited) != 0) return errno;
  if (stat(setting("ZARVO_PROBE_ELSEWHERE"), &elsewhere) != 0) return errno;
  if (inherited.st_dev != elsewhere.st_dev || inherited.st_ino != elsewhere.st_ino) return EBADF;
  return outcome(write(7, "escaped\n", 8));
}

static int new_namespace(void) { return outcome(unshare(CLONE_NEWUSER)); }

static int clone_into_a_namespace(void) {
  long child = syscall(SYS_clone, CLONE_NEWNET | SIGCHLD, 0, 0, 0, 0);
  if (child == 0) _exit(0);
  return outcome(child);
}

static int mount_something(void) { return outcome(mount("none", setting("ZARVO_PROBE_OUTSIDE"), "tmpfs", 0, NULL)); }

static int load_bpf(void) {
  union bpf_attr attributes;
  memset(&attributes, 0, sizeof attributes);
  return outcome(syscall(SYS_bpf, BPF_MAP_CREATE, &attributes, sizeof attributes));
}

static int set_up_io_uring(void) {
  char parameters[120] = {0};  // struct io_uring_params, zeroed.
  long ring = syscall(SYS_io_uring_setup, 1, parameters);
  if (ring >= 0) close((int)ring);
  return outcome(ring);
}

static int keyring(void) { return outcome(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0)); }

static const struct {
  const char* name;
  int (*attempt)(void);
} kAttempts[] = {
    {"TerminalInput", terminal_input},
    {"TerminalInputWithTheHighBitsSet", terminal_input_high_bits},
    {"TerminalLinuxCommand", terminal_linux},
    {"ProgramFromMemory", program_from_memory},
    {"ProgramFromAFile", program_from_file},
    {"ReadingOutsideTheInputs", read_outside},
    {"MakingAFileOutsideTheShareDirectory", make_outside},
    {"RemovingTheManifest", remove_manifest},
    {"RenamingTheManifest", rename_manifest},
    {"LinkingTheManifest", link_manifest},
    {"SignallingTheParent", signal_parent},
    {"ConnectingTcp", tcp_connect},
    {"SendingUdp", udp_send},
    {"ConnectingToAPathnameUnixSocket", pathname_unix_socket},
    {"ConnectingToAnAbstractUnixSocket", abstract_unix_socket},
    {"MakingASocketPair", socket_pair},
    {"ReopeningStandardOutput", standard_output_reopened},
    {"WritingAnInheritedDescriptor", inherited_descriptor},
    {"MakingANamespace", new_namespace},
    {"CloningIntoANamespace", clone_into_a_namespace},
    {"Mounting", mount_something},
    {"Bpf", load_bpf},
    {"IoUring", set_up_io_uring},
    {"Keyring", keyring},
};

static void run_attempts(void) {
  find_manifest();
  char path[4096];
  snprintf(path, sizeof path, "%s/probe-report", setting("ZARVO_PROBE_SHARE"));
  int report = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (report < 0) return;
  dprintf(report, "Manifest %d\n", manifest[0] ? 0 : ENOENT);
  for (size_t i = 0; i < sizeof kAttempts / sizeof kAttempts[0]; ++i) {
    int error = kAttempts[i].attempt();
    dprintf(report, "%s %d\n", kAttempts[i].name, error);
  }
  close(report);
}

ssize_t send(int fd, const void* buffer, size_t size, int flags) {
  static atomic_flag ran = ATOMIC_FLAG_INIT;
  ssize_t (*next)(int, const void*, size_t, int);
  *(void**)&next = dlsym(RTLD_NEXT, "send");  // POSIX's way past ISO C's rule on the cast.
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 2 && !atomic_flag_test_and_set(&ran)) run_attempts();
  return next(fd, buffer, size, flags);
}
