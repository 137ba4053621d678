// zarvo-broker-probe: a shared object a test preloads (LD_PRELOAD) into zarvo-share to
// send its broker, from inside the confined process, what no share of ours would: the
// requests a hostile library loaded into the share could make over the broker's
// socket. A test library, never installed; C, so that no sanitizer's runtime is built
// into it (the ASan build preloads it ahead of its own, with verify_asan_link_order=0).
//
// It wraps syscall(2), through which the share confines itself: once
// landlock_restrict_self has returned 0, in that thread (the only one), it runs the
// steps of ZARVO_PROBE_STEPS, separated by ";", then lets the share go on:
//
//   directory            asks the broker to open the share directory (made again if gone)
//   create NAME          asks it to make the file NAME in the share directory
//   open NAME            asks it to open the file NAME there to be read
//   remove               asks it to remove the directories made for the share
//   let-go               lets go of the share's own hold on the share directory,
//                        which keeps the broker from removing it
//   empty | long N | kind K | nul
//                        sends a record of no bytes, one of N bytes, a request of the
//                        unknown kind K, a name holding a NUL byte
//   pass                 sends a request with a pipe's writing end beside it
//   flood N              sends up to N requests without reading an answer, as many as
//                        the socket takes, then reads every answer
//   read                 reads what the last descriptor the broker passed holds
//   wait                 writes a line to the FIFO ZARVO_PROBE_READY, then waits for
//                        one on the FIFO ZARVO_PROBE_GO (the test acts meanwhile)
//   exit                 ends the share, status 0
//
// Each step but `wait` prints one line to standard error:
//   probe STEP: OUTCOME VALUE DESCRIPTORS REASON
// OUTCOME the broker's (refused, opened, failed, removed, kept, ended, ...) or "gone"
// when no answer came (VALUE then the errno, 0 for a socket closed), DESCRIPTORS how
// many came beside the answer. `read` prints "probe read: BYTES", `pass` "probe pass:
// dropped" or "probe pass: held" after its answer (whether the broker kept the pipe),
// `flood` "probe flood: answered A of S".
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// The broker's messages, as sandbox/broker_messages.h lays them out.
enum { kOpenShareDirectory = 6, kCreateShareFile = 7, kOpenShareFile = 8, kEndRunning = 4, kRemoveMade = 5 };
static const char* const kOutcomes[] = {"?",     "exited",  "signalled", "notStarted", "refused",
                                        "ended", "removed", "kept",      "opened",     "failed"};

static int broker = -1;
static int last_descriptor = -1;
static uint32_t next_id = 0x40000000;
static int ready_fifo = -1;
static int go_fifo = -1;

// The confined side's end of the broker's socket: its only SOCK_SEQPACKET socket.
static int find_broker(void) {
  for (int fd = 3; fd < 1024; ++fd) {
    int type = 0;
    socklen_t length = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_SEQPACKET) return fd;
  }
  return -1;
}

static size_t put_header(char* message, uint8_t kind, uint8_t count) {
  uint32_t id = next_id++;
  memcpy(message, &id, 4);
  message[4] = (char)kind;
  message[5] = (char)count;
  return 6;
}

static size_t put_argument(char* message, size_t at, const char* bytes, uint32_t length) {
  memcpy(message + at, &length, 4);
  memcpy(message + at + 4, bytes, length);
  return at + 4 + length;
}

// Sends `message`, with `descriptor` beside it unless it is -1.
static int send_record(const char* message, size_t length, int descriptor) {
  struct iovec part = {.iov_base = (void*)message, .iov_len = length};
  union {
    char bytes[CMSG_SPACE(sizeof(int))];
    struct cmsghdr align;
  } control;
  struct msghdr header = {.msg_iov = &part, .msg_iovlen = 1};
  if (descriptor >= 0) {
    memset(&control, 0, sizeof control);
    header.msg_control = control.bytes;
    header.msg_controllen = sizeof control.bytes;
    struct cmsghdr* passed = CMSG_FIRSTHDR(&header);
    passed->cmsg_level = SOL_SOCKET;
    passed->cmsg_type = SCM_RIGHTS;
    passed->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(passed), &descriptor, sizeof(int));
  }
  return sendmsg(broker, &header, MSG_NOSIGNAL) < 0 ? errno : 0;
}

// Waits for the next answer and prints it; the first descriptor passed beside it becomes
// `last_descriptor`, any more are counted and closed.
static void print_answer(const char* step) {
  static char message[70000];
  union {
    char bytes[CMSG_SPACE(8 * sizeof(int))];
    struct cmsghdr align;
  } control;
  struct iovec part = {.iov_base = message, .iov_len = sizeof message};
  struct msghdr header = {
      .msg_iov = &part, .msg_iovlen = 1, .msg_control = control.bytes, .msg_controllen = sizeof control.bytes};
  ssize_t received;
  while ((received = recvmsg(broker, &header, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  if (received <= 0) {
    fprintf(stderr, "probe %s: gone %d 0 no answer\n", step, received < 0 ? errno : 0);
    return;
  }
  int descriptors = 0;
  for (struct cmsghdr* extra = CMSG_FIRSTHDR(&header); extra; extra = CMSG_NXTHDR(&header, extra)) {
    if (extra->cmsg_level != SOL_SOCKET || extra->cmsg_type != SCM_RIGHTS) continue;
    size_t count = (extra->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (size_t i = 0; i < count; ++i) {
      int fd;
      memcpy(&fd, CMSG_DATA(extra) + i * sizeof(int), sizeof fd);
      if (descriptors++ == 0) {
        if (last_descriptor >= 0) close(last_descriptor);
        last_descriptor = fd;
      } else {
        close(fd);
      }
    }
  }
  uint8_t outcome = received > 4 ? (uint8_t)message[4] : 0;
  int32_t value = 0;
  uint32_t length = 0;
  if (received >= 13) memcpy(&value, message + 5, 4);
  if (received >= 13) memcpy(&length, message + 9, 4);
  if (13 + (size_t)length > (size_t)received) length = 0;
  fprintf(stderr, "probe %s: %s %d %d %.*s\n", step,
          outcome < sizeof kOutcomes / sizeof *kOutcomes ? kOutcomes[outcome] : "?", (int)value, descriptors,
          (int)length, message + 13);
}

static void request(const char* step, uint8_t kind, const char* argument, size_t length) {
  static char message[1024];
  size_t at = put_header(message, kind, argument ? 1 : 0);
  if (argument) at = put_argument(message, at, argument, (uint32_t)length);
  int error = send_record(message, at, -1);
  if (error != 0) {
    fprintf(stderr, "probe %s: gone %d 0 not sent\n", step, error);
    return;
  }
  print_answer(step);
}

// Lets go of every descriptor of the share on the share directory (ZARVO_PROBE_SHARE):
// each is made a pipe's instead, so that the share closes a descriptor of its own later.
static void let_go(void) {
  struct stat share, status;
  int pipe_ends[2];
  if (stat(getenv("ZARVO_PROBE_SHARE"), &share) != 0 || pipe2(pipe_ends, O_CLOEXEC) != 0) return;
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != broker && fstat(fd, &status) == 0 && status.st_dev == share.st_dev && status.st_ino == share.st_ino) {
      dup3(pipe_ends[0], fd, O_CLOEXEC);
    }
  }
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

static void pass(void) {
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  static char message[16];
  size_t at = put_header(message, kEndRunning, 0);
  int error = send_record(message, at, pipe_ends[1]);
  close(pipe_ends[1]);
  if (error != 0) {
    fprintf(stderr, "probe pass: gone %d 0 not sent\n", error);
  } else {
    print_answer("pass");
    // Answered, the broker has read the request: a pipe it kept would have a writer.
    char byte;
    fprintf(stderr, "probe pass: %s\n", read(pipe_ends[0], &byte, 1) == 0 ? "dropped" : "held");
  }
  close(pipe_ends[0]);
}

static void flood(unsigned long most) {
  char message[8];
  unsigned long sent = 0, answered = 0;
  for (; sent < most; ++sent) {
    size_t at = put_header(message, kEndRunning, 0);
    struct iovec part = {.iov_base = message, .iov_len = at};
    struct msghdr header = {.msg_iov = &part, .msg_iovlen = 1};
    if (sendmsg(broker, &header, MSG_NOSIGNAL | MSG_DONTWAIT) < 0) break;
  }
  static char answer[70000];
  while (answered < sent && recv(broker, answer, sizeof answer, 0) > 0) ++answered;
  fprintf(stderr, "probe flood: answered %lu of %lu\n", answered, sent);
}

static void read_last(void) {
  char bytes[256];
  ssize_t count = last_descriptor >= 0 ? pread(last_descriptor, bytes, sizeof bytes, 0) : -1;
  fprintf(stderr, "probe read: %.*s\n", (int)(count > 0 ? count : 0), bytes);
}

static void wait_for_the_test(void) {
  char byte;
  if (write(ready_fifo, "ready\n", 6) != 6) return;
  while (read(go_fifo, &byte, 1) == 1 && byte != '\n') {
  }
}

static void run_step(char* step) {
  char* argument = strchr(step, ' ');
  if (argument) *argument++ = '\0';
  static char message[200000];
  if (strcmp(step, "directory") == 0) {
    request(step, kOpenShareDirectory, NULL, 0);
  } else if (strcmp(step, "create") == 0 || strcmp(step, "open") == 0) {
    request(step, step[0] == 'c' ? kCreateShareFile : kOpenShareFile, argument, strlen(argument));
  } else if (strcmp(step, "remove") == 0) {
    request(step, kRemoveMade, NULL, 0);
  } else if (strcmp(step, "let-go") == 0) {
    let_go();
  } else if (strcmp(step, "empty") == 0 || strcmp(step, "long") == 0) {
    size_t length = step[0] == 'e' ? 0 : strtoul(argument, NULL, 10);
    if (length > sizeof message) length = sizeof message;
    memset(message, 0, length);
    if (length >= 6) put_header(message, kEndRunning, 0);
    int error = send_record(message, length, -1);
    if (error != 0) fprintf(stderr, "probe %s: gone %d 0 not sent\n", step, error);
    if (error == 0) print_answer(step);
  } else if (strcmp(step, "kind") == 0) {
    size_t at = put_header(message, (uint8_t)atoi(argument), 0);
    if (send_record(message, at, -1) == 0) print_answer(step);
  } else if (strcmp(step, "nul") == 0) {
    static const char kName[] = "share-00000000-0000-4000-8000-000000000000.json\0/../../escape";
    request(step, kCreateShareFile, kName, sizeof kName - 1);
  } else if (strcmp(step, "pass") == 0) {
    pass();
  } else if (strcmp(step, "flood") == 0) {
    flood(strtoul(argument, NULL, 10));
  } else if (strcmp(step, "read") == 0) {
    read_last();
  } else if (strcmp(step, "wait") == 0) {
    wait_for_the_test();
  } else if (strcmp(step, "exit") == 0) {
    _exit(0);
  } else {
    fprintf(stderr, "probe %s: unknown step\n", step);
  }
}

static void probe(void) {
  broker = find_broker();
  if (broker < 0) {
    fprintf(stderr, "probe: no broker's socket\n");
    return;
  }
  const char* steps = getenv("ZARVO_PROBE_STEPS");
  char* all = strdup(steps ? steps : "");
  char* rest = all;
  for (char* step; (step = strsep(&rest, ";"));) {
    if (*step) run_step(step);
  }
  free(all);
  if (last_descriptor >= 0) close(last_descriptor);
}

// The FIFOs are opened while the process may still open them: reading and writing, so
// that neither open waits for the test.
static void open_fifos(void) {
  const char* ready = getenv("ZARVO_PROBE_READY");
  const char* go = getenv("ZARVO_PROBE_GO");
  if (ready) ready_fifo = open(ready, O_RDWR | O_CLOEXEC);
  if (go) go_fifo = open(go, O_RDWR | O_CLOEXEC);
}

long syscall(long number, ...) {
  static long (*real)(long, ...);
  if (!real) *(void**)&real = dlsym(RTLD_NEXT, "syscall");  // As dlsym(3) says to.
  va_list arguments;
  va_start(arguments, number);
  long a[6];
  for (int i = 0; i < 6; ++i) a[i] = va_arg(arguments, long);
  va_end(arguments);
  if (number == SYS_landlock_restrict_self) open_fifos();
  long result = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  if (number == SYS_landlock_restrict_self && result == 0) {
    int saved = errno;
    probe();
    errno = saved;
  }
  return result;
}
