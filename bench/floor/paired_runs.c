// paired-runs ROUNDS WARMUP CASEFILE...
//
// Runs the commands of several cases in turn, ROUNDS times (after WARMUP rounds that are
// not reported), and prints one line per run:
//
//   round <TAB> case <TAB> wall_ns <TAB> user_us <TAB> system_us <TAB> peak_rss_kib <TAB> status
//
// Each round runs every case once, starting one case further on than the round before,
// so that the runs of one round form a pair (or a group) measured under the same
// conditions, and no case always runs first. What is timed is posix_spawn to wait4 of
// the command (and of the program feeding its standard input, if any); the clean-up
// before a run is not. CPU time and peak memory come from wait4: the command's own and
// those of the children it waited for (the opener); CPU time adds the feeder's.
// status is the exit status, or 128 + the signal that ended the command.
//
// A case file is a list of records, each a key, a count and that many values, every one
// of them ended by a NUL byte:
//   name 1 NAME             printed in the second column
//   argv N PROGRAM ARG...   the command (searched in PATH)
//   remove N PATH...        removed (recursively) before each run
//   feed N PROGRAM ARG...   a program whose standard output is the command's standard input
//   stdout 1 PATH           the command's standard output (default /dev/null)
// Standard error is inherited.
//
// A measuring tool written in C, like the floor programs it measures, so that what it
// adds to a run is a posix_spawn and a wait4 and nothing more.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

struct strings {
  char** values;  // NULL-terminated.
  size_t count;
};

struct paired_case {
  const char* name;
  struct strings argv, remove, feed;
  const char* standard_output;
};

struct run {
  long long wall_ns, user_us, system_us, peak_rss_kib;
  int status;
};

static void fail(const char* what, const char* why) {
  fprintf(stderr, "paired-runs: %s: %s\n", what, why);
  exit(2);
}

static char* read_file(const char* path, size_t* size) {
  FILE* file = fopen(path, "rb");
  if (file == NULL) fail(path, strerror(errno));
  size_t capacity = 1 << 16;
  char* bytes = malloc(capacity);
  *size = 0;
  for (size_t got; bytes != NULL && (got = fread(bytes + *size, 1, capacity - *size, file)) > 0;) {
    *size += got;
    if (*size == capacity) bytes = realloc(bytes, capacity *= 2);
  }
  if (bytes == NULL) fail(path, "out of memory");
  fclose(file);
  return bytes;
}

static struct paired_case parse_case(const char* path) {
  size_t size;
  char* bytes = read_file(path, &size);
  if (size == 0 || bytes[size - 1] != '\0') fail(path, "not a list of NUL-ended strings");
  struct paired_case c = {.name = path};
  char* next = bytes;
  char* end = bytes + size;
  while (next < end) {
    const char* key = next;
    next += strlen(next) + 1;
    if (next >= end) fail(path, "a key without a count");
    size_t count = strtoul(next, NULL, 10);
    next += strlen(next) + 1;
    char** values = calloc(count + 1, sizeof *values);
    if (values == NULL) fail(path, "out of memory");
    for (size_t i = 0; i < count; ++i) {
      if (next >= end) fail(path, "fewer values than the count says");
      values[i] = next;
      next += strlen(next) + 1;
    }
    struct strings strings = {values, count};
    if (strcmp(key, "name") == 0 && count == 1) {
      c.name = values[0];
    } else if (strcmp(key, "argv") == 0 && count > 0) {
      c.argv = strings;
    } else if (strcmp(key, "remove") == 0) {
      c.remove = strings;
    } else if (strcmp(key, "feed") == 0 && count > 0) {
      c.feed = strings;
    } else if (strcmp(key, "stdout") == 0 && count == 1) {
      c.standard_output = values[0];
    } else {
      fail(path, key);
    }
  }
  if (c.argv.count == 0) fail(path, "no argv record");
  return c;
}

static int remove_one(const char* path, const struct stat* status, int type, struct FTW* where) {
  (void)status, (void)type, (void)where;
  if (remove(path) != 0) fail(path, strerror(errno));
  return 0;
}

static void remove_tree(const char* path) {
  if (access(path, F_OK) != 0) return;
  if (nftw(path, remove_one, 64, FTW_DEPTH | FTW_PHYS) != 0) fail(path, "cannot be removed");
}

static long long microseconds(struct timeval time) { return (long long)time.tv_sec * 1000000 + time.tv_usec; }

static long long now_ns(void) {
  struct timespec time;
  clock_gettime(CLOCK_MONOTONIC, &time);
  return (long long)time.tv_sec * 1000000000 + time.tv_nsec;
}

static pid_t spawn(char** argv, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  pid_t child;
  int error = posix_spawnp(&child, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) fail(argv[0], strerror(error));
  return child;
}

static int wait_for(pid_t child, struct rusage* usage) {
  int status;
  while (wait4(child, &status, 0, usage) < 0) {
    if (errno != EINTR) fail("wait4", strerror(errno));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

static struct run run_case(const struct paired_case* c) {
  for (size_t i = 0; i < c->remove.count; ++i) remove_tree(c->remove.values[i]);
  const char* out_path = c->standard_output != NULL ? c->standard_output : "/dev/null";
  int output = open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (output < 0) fail(out_path, strerror(errno));
  int pipe_ends[2] = {-1, -1};
  if (c->feed.count > 0 && pipe2(pipe_ends, O_CLOEXEC) != 0) fail("pipe", strerror(errno));

  struct run run = {0};
  struct rusage usage, feed_usage = {0};
  long long start = now_ns();
  pid_t feeder = 0;
  if (c->feed.count > 0) {
    feeder = spawn(c->feed.values, -1, pipe_ends[1]);
    close(pipe_ends[1]);
  }
  pid_t command = spawn(c->argv.values, pipe_ends[0], output);
  if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  run.status = wait_for(command, &usage);
  if (feeder > 0) wait_for(feeder, &feed_usage);
  run.wall_ns = now_ns() - start;
  close(output);

  run.user_us = microseconds(usage.ru_utime) + microseconds(feed_usage.ru_utime);
  run.system_us = microseconds(usage.ru_stime) + microseconds(feed_usage.ru_stime);
  run.peak_rss_kib = usage.ru_maxrss;
  return run;
}

int main(int argc, char* argv[]) {
  if (argc < 4) {
    fprintf(stderr, "usage: paired-runs ROUNDS WARMUP CASEFILE...\n");
    return 2;
  }
  int rounds = atoi(argv[1]), warmup = atoi(argv[2]);
  int cases = argc - 3;
  struct paired_case* all = calloc((size_t)cases, sizeof *all);
  if (all == NULL) fail("cases", "out of memory");
  for (int i = 0; i < cases; ++i) all[i] = parse_case(argv[3 + i]);
  for (int round = -warmup; round < rounds; ++round) {
    for (int k = 0; k < cases; ++k) {
      int index = ((round + warmup) + k) % cases;
      struct run run = run_case(&all[index]);
      if (round < 0) continue;
      printf("%d\t%s\t%lld\t%lld\t%lld\t%lld\t%d\n", round, all[index].name, run.wall_ns, run.user_us, run.system_us,
             run.peak_rss_kib, run.status);
      fflush(stdout);
    }
  }
  // What the last runs wrote goes too.
  for (int i = 0; i < cases; ++i) {
    for (size_t r = 0; r < all[i].remove.count; ++r) remove_tree(all[i].remove.values[r]);
  }
  return 0;
}
