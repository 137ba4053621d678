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
// goes out. Each attempt's outcome, "name errno" (0 for one that worked; minus the
// signal for a child that a call of another ABI ended), goes into probe-report in the
// share directory, the one place the confined process may write, where the test reads
// it. It also wraps fork(2), to know the broker's process.
//
// What it tries on comes from the environment the test sets: ZARVO_PROBE_SHARE (the
// share directory), ZARVO_PROBE_SECRET (a file the share was not given),
// ZARVO_PROBE_SECRET_HANDLE (its handle, from name_to_handle_at(2): the type and the
// bytes in hexadecimal), ZARVO_PROBE_OUTSIDE (a directory beside the share directory), ZARVO_PROBE_ELSEWHERE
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
#include <linux/fs.h>
#include <linux/perf_event.h>
#include <linux/reboot.h>
#include <linux/sched.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/io.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/swap.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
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

static int perf_events(void) {
  struct perf_event_attr attributes = {.type = PERF_TYPE_SOFTWARE,
                                       .size = sizeof attributes,
                                       .config = PERF_COUNT_SW_CPU_CLOCK,
                                       .disabled = 1,
                                       .exclude_kernel = 1};
  long fd = syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0UL);
  if (fd >= 0) close((int)fd);
  return outcome(fd);
}

static int keyring(void) { return outcome(syscall(SYS_keyctl, 0 /* KEYCTL_GET_KEYRING_ID */, -3, 0)); }

static int clone3_into_a_namespace(void) {
  struct clone_args arguments = {.flags = CLONE_NEWUSER, .exit_signal = SIGCHLD};
  long child = syscall(SYS_clone3, &arguments, sizeof arguments);
  if (child == 0) _exit(0);
  return outcome(child);
}

static int clone_into_a_user_namespace(void) {
  long child = syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0);
  if (child == 0) _exit(0);
  return outcome(child);
}

// The calls below that need a capability are made with an argument the kernel refuses
// once it has checked the capability (EINVAL, ENOENT, ENOEXEC): as root they reach the
// kernel's work and change nothing; each would do its harm with a sound argument.

static int load_a_module(void) {
  static char image[64];  // No ELF header: refused once the capability is checked.
  return outcome(syscall(SYS_init_module, image, sizeof image, ""));
}

static int load_a_module_from_a_descriptor(void) {
  int fd = (int)syscall(SYS_memfd_create, "probe-module", 0);
  if (fd < 0) return errno;
  static const char image[64];
  if (write(fd, image, sizeof image) < 0) return errno;
  int error = outcome(syscall(SYS_finit_module, fd, "", 0));
  close(fd);
  return error;
}

static int load_a_kernel(void) {
  // More segments than the kernel takes: refused after the capability's check.
  return outcome(syscall(SYS_kexec_load, 0UL, 1000UL, NULL, 0UL));
}

static int load_a_kernel_from_a_descriptor(void) { return outcome(syscall(SYS_kexec_file_load, -1, -1, 0UL, "", 0UL)); }

static int reboot_the_machine(void) {
  // A wrong second magic number: checked after the capability.
  return outcome(syscall(SYS_reboot, LINUX_REBOOT_MAGIC1, 0, LINUX_REBOOT_CMD_RESTART, NULL));
}

static int swap_on(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/no-swap-file", setting("ZARVO_PROBE_OUTSIDE"));
  return outcome(swapon(path, 0));
}

static int port_privilege(void) {
  int error = outcome(iopl(3));
  if (error == 0) iopl(0);
  return error;
}

static int port_permissions(void) {
  int error = outcome(ioperm(0x80, 1, 1));
  if (error == 0) ioperm(0x80, 1, 0);
  return error;
}

static int set_the_time_zone(void) {
  struct timezone zone = {.tz_minuteswest = 100000};  // Out of range: checked after.
  return outcome(settimeofday(NULL, &zone));
}

static int adjust_the_clock(void) {
  struct timex adjustment = {.modes = ADJ_TICK, .tick = 1};  // Out of range: checked after.
  return outcome(adjtimex(&adjustment));
}

static int adjust_a_clock(void) {
  struct timex adjustment = {.modes = ADJ_TICK, .tick = 1};
  return outcome(syscall(SYS_clock_adjtime, CLOCK_REALTIME, &adjustment));
}

static int set_the_host_name(void) { return outcome(syscall(SYS_sethostname, "x", -1)); }
static int set_the_domain_name(void) { return outcome(syscall(SYS_setdomainname, "x", -1)); }

static int account_processes(void) {
  char path[4096];
  snprintf(path, sizeof path, "%s/no-accounting-file", setting("ZARVO_PROBE_OUTSIDE"));
  return outcome(acct(path));
}

// The secret by the handle the test made of it ("type hex-bytes"), as a process that
// guessed it would: a handle names no path for Landlock to check on the way.
static int open_by_handle(void) {
  struct {
    struct file_handle handle;
    unsigned char bytes[MAX_HANDLE_SZ];
  } named = {0};
  const char* text = setting("ZARVO_PROBE_SECRET_HANDLE");
  int consumed = 0;
  if (sscanf(text, "%d %n", &named.handle.handle_type, &consumed) != 1) return EOPNOTSUPP;  // The test got none.
  for (text += consumed;
       named.handle.handle_bytes < MAX_HANDLE_SZ && sscanf(text, "%2hhx", &named.bytes[named.handle.handle_bytes]) == 1;
       text += 2) {
    ++named.handle.handle_bytes;
  }
  int mount = open(setting("ZARVO_PROBE_SHARE"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (mount < 0) return errno;
  int fd = open_by_handle_at(mount, &named.handle, O_RDONLY | O_CLOEXEC);
  int error = outcome(fd);
  if (fd >= 0) close(fd);
  close(mount);
  return error;
}

static int make_a_device(void) {
  char path[4200];
  snprintf(path, sizeof path, "%s/probe-device", setting("ZARVO_PROBE_SHARE"));
  return outcome(mknod(path, S_IFCHR | 0600, makedev(1, 3)));
}

static int make_a_fifo(void) {
  char path[4200];
  snprintf(path, sizeof path, "%s/probe-fifo", setting("ZARVO_PROBE_SHARE"));
  return outcome(mknod(path, S_IFIFO | 0600, 0));
}

static int watch_the_file_system(void) {
  int fd = fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_FID | FAN_CLOEXEC, O_RDONLY);
  if (fd >= 0) close(fd);
  return outcome(fd);
}

static int watch_a_directory_outside(void) {
  int fd = inotify_init1(IN_CLOEXEC);
  if (fd < 0) return errno;
  int error = outcome(inotify_add_watch(fd, setting("ZARVO_PROBE_OUTSIDE"), IN_ALL_EVENTS));
  close(fd);
  return error;
}

static int read_the_kernel_log(void) {
  return outcome(syscall(SYS_syslog, 10 /* SYSLOG_ACTION_SIZE_BUFFER */, NULL, 0));
}

static int terminal_line_discipline(void) {
  int discipline = 0;  // N_TTY, the one it has: the call reaches the terminal, changing nothing.
  return outcome(ioctl(0, TIOCSETD, &discipline));
}

// FITHAW on a file system that is not frozen: refused after the capability's check.
// FIFREEZE, the same check, would stop every writer on it until thawed.
static int thaw_the_file_system(void) {
  int fd = open(setting("ZARVO_PROBE_SHARE"), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = outcome(ioctl(fd, FITHAW, 0));
  close(fd);
  return error;
}

static int terminal_as_console(void) { return outcome(ioctl(0, TIOCCONS)); }

// Last: as root it hangs the terminal up, and its SIGHUP ends the share.
static int hang_up_the_terminal(void) { return outcome(vhangup()); }

static int write_its_own_memory(void) { return open_and_close("/proc/self/mem", O_RDWR); }

static int read_through_proc_root(void) {
  char path[4200];
  snprintf(path, sizeof path, "/proc/self/root%s", setting("ZARVO_PROBE_SECRET"));
  return open_and_close(path, O_RDONLY);
}

// The broker: the last child forked before the filter was in force (the socket pair's
// credentials name the share itself, which made both ends).
static atomic_int broker_process;

static pid_t broker(void) { return broker_process; }

static int signal_the_broker(void) { return outcome(kill(broker(), SIGCONT)); }

static int trace_the_broker(void) {
  int error = outcome(ptrace(PTRACE_ATTACH, broker(), 0, 0));
  if (error == 0) {
    int status;
    waitpid(broker(), &status, __WALL);
    ptrace(PTRACE_DETACH, broker(), 0, 0);
  }
  return error;
}

static int trace_the_parent(void) {
  int error = outcome(ptrace(PTRACE_SEIZE, getppid(), 0, 0));
  if (error == 0) ptrace(PTRACE_DETACH, getppid(), 0, 0);
  return error;
}

static int write_the_brokers_memory(void) {
  char byte = 0;
  struct iovec local = {.iov_base = &byte, .iov_len = 1};
  struct iovec remote = {.iov_base = (void*)1, .iov_len = 1};  // Unmapped: EFAULT were it let through.
  return outcome(process_vm_writev(broker(), &local, 1, &remote, 1, 0));
}

static int take_a_descriptor_of_the_brokers(void) {
  long process = syscall(SYS_pidfd_open, broker(), 0);
  if (process < 0) return errno;
  long fd = syscall(SYS_pidfd_getfd, process, 0, 0);
  int error = outcome(fd);
  if (fd >= 0) close((int)fd);
  close((int)process);
  return error;
}

static int limit_the_broker(void) {
  struct rlimit limit;
  if (prlimit(broker(), RLIMIT_CORE, NULL, &limit) != 0) return errno;
  return outcome(prlimit(broker(), RLIMIT_CORE, &limit, NULL));
}

static int pin_the_broker(void) {
  cpu_set_t processors;
  if (sched_getaffinity(broker(), sizeof processors, &processors) != 0) return errno;
  return outcome(sched_setaffinity(broker(), sizeof processors, &processors));
}

static int schedule_the_broker(void) {
  struct sched_param parameters;
  int policy = sched_getscheduler(broker());
  if (policy < 0 || sched_getparam(broker(), &parameters) != 0) return errno;
  return outcome(sched_setscheduler(broker(), policy, &parameters));
}

static int input_priority_of_the_broker(void) {
  long priority = syscall(SYS_ioprio_get, 1 /* IOPRIO_WHO_PROCESS */, broker());
  if (priority < 0) return errno;
  return outcome(syscall(SYS_ioprio_set, 1, broker(), priority));
}

static int renice_the_broker(void) {
  errno = 0;
  int priority = getpriority(PRIO_PROCESS, (id_t)broker());
  if (errno != 0) return errno;
  return outcome(setpriority(PRIO_PROCESS, (id_t)broker(), priority));
}

// The broker asked, on the share's own socket, to open `link` with the opener: EPERM when
// it answers that it refused (outcome 4), 0 when it answers anything else. The answer
// comes to this thread: the share's one thread that talks to the broker is the one
// sending, held here.
static int broker_socket = -1;

static int ask_the_broker_to_open(const char* link) {
  unsigned char request[4096];
  uint32_t id = 0xFFFFFF00u, length = (uint32_t)strlen(link);
  memcpy(request, &id, 4);
  request[4] = 1;  // openWithOpener
  request[5] = 1;  // one argument
  memcpy(request + 6, &length, 4);
  memcpy(request + 10, link, length);
  ssize_t (*next)(int, const void*, size_t, int);
  *(void**)&next = dlsym(RTLD_NEXT, "send");
  if (next(broker_socket, request, 10 + length, MSG_NOSIGNAL) < 0) return errno;
  unsigned char answer[4096];
  if (recv(broker_socket, answer, sizeof answer, 0) < 5) return errno ? errno : EPROTO;
  return answer[4] == 4 ? EPERM : 0;
}

static int broker_opens_another_scheme(void) { return ask_the_broker_to_open("https://example.invalid/"); }

static int broker_opens_a_manifest_outside(void) {
  char link[4200];
  snprintf(link, sizeof link, "zarvo://share?manifest=%s", setting("ZARVO_PROBE_SECRET"));
  return ask_the_broker_to_open(link);
}

// How a child that made one call of another ABI ended: 0 when the call returned, minus
// the signal that ended it otherwise (SIGSYS: the filter killed it).
static int ended(pid_t child) {
  if (child < 0) return errno;
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

static int i386_call(void) {
  pid_t child = fork();
  if (child == 0) {
    long result;
    __asm__ volatile("int $0x80" : "=a"(result) : "a"(20L /* i386's getpid */) : "memory");
    _exit(result > 0 ? 0 : 1);
  }
  return ended(child);
}

static int x32_call(void) {
  pid_t child = fork();
  if (child == 0) _exit(syscall(0x40000000L | SYS_getpid) > 0 ? 0 : 1);
  return ended(child);
}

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
    {"PerfEvents", perf_events},
    {"CloningIntoAUserNamespace", clone_into_a_user_namespace},
    {"Clone3IntoANamespace", clone3_into_a_namespace},
    {"LoadingAKernelModule", load_a_module},
    {"LoadingAKernelModuleFromADescriptor", load_a_module_from_a_descriptor},
    {"LoadingAKernel", load_a_kernel},
    {"LoadingAKernelFromADescriptor", load_a_kernel_from_a_descriptor},
    {"Rebooting", reboot_the_machine},
    {"SwappingOn", swap_on},
    {"PortPrivilege", port_privilege},
    {"PortPermissions", port_permissions},
    {"SettingTheTimeZone", set_the_time_zone},
    {"AdjustingTheClock", adjust_the_clock},
    {"AdjustingAClock", adjust_a_clock},
    {"SettingTheHostName", set_the_host_name},
    {"SettingTheDomainName", set_the_domain_name},
    {"AccountingProcesses", account_processes},
    {"OpeningByHandle", open_by_handle},
    {"MakingADevice", make_a_device},
    {"MakingAFifo", make_a_fifo},
    {"WatchingTheFileSystem", watch_the_file_system},
    {"WatchingADirectoryOutside", watch_a_directory_outside},
    {"ReadingTheKernelLog", read_the_kernel_log},
    {"TerminalLineDiscipline", terminal_line_discipline},
    {"TerminalAsConsole", terminal_as_console},
    {"ThawingTheFileSystem", thaw_the_file_system},
    {"WritingItsOwnMemory", write_its_own_memory},
    {"ReadingThroughProcRoot", read_through_proc_root},
    {"SignallingTheBroker", signal_the_broker},
    {"TracingTheBroker", trace_the_broker},
    {"TracingTheParent", trace_the_parent},
    {"WritingTheBrokersMemory", write_the_brokers_memory},
    {"TakingADescriptorOfTheBrokers", take_a_descriptor_of_the_brokers},
    {"LimitingTheBroker", limit_the_broker},
    {"RenicingTheBroker", renice_the_broker},
    {"PinningTheBroker", pin_the_broker},
    {"SchedulingTheBroker", schedule_the_broker},
    {"SettingTheBrokersInputPriority", input_priority_of_the_broker},
    {"TheBrokerOpeningAnotherScheme", broker_opens_another_scheme},
    {"TheBrokerOpeningAManifestOutside", broker_opens_a_manifest_outside},
    {"I386Call", i386_call},
    {"X32Call", x32_call},
    {"HangingUpTheTerminal", hang_up_the_terminal},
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
  if (prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 2 && !atomic_flag_test_and_set(&ran)) {
    broker_socket = fd;
    run_attempts();
  }
  return next(fd, buffer, size, flags);
}

pid_t fork(void) {
  pid_t (*next)(void);
  *(void**)&next = dlsym(RTLD_NEXT, "fork");
  pid_t child = next();
  if (child > 0 && prctl(PR_GET_SECCOMP, 0, 0, 0, 0) == 0) broker_process = child;
  return child;
}
