// The work every share does once its items are known: the manifest's JSON, the UUIDs,
// the share directory, the write, the hand-off link and the opener. See floor.h.
#define _GNU_SOURCE
#include "floor.h"

#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

void floor_fail(const char* message, const char* detail) {
  if (detail != NULL) {
    fprintf(stderr, "%s: %s: %s\n", program_invocation_short_name, message, detail);
  } else {
    fprintf(stderr, "%s: %s\n", program_invocation_short_name, message);
  }
}

char* floor_reserve(struct floor_buffer* buffer, size_t size) {
  if (buffer->capacity - buffer->size < size) {
    size_t capacity = buffer->capacity < 4096 ? 4096 : buffer->capacity;
    while (capacity - buffer->size < size) capacity *= 2;
    char* data = realloc(buffer->data, capacity);
    if (data == NULL) {
      floor_fail("out of memory", NULL);
      exit(1);
    }
    buffer->data = data;
    buffer->capacity = capacity;
  }
  return buffer->data + buffer->size;
}

void floor_append(struct floor_buffer* buffer, const void* bytes, size_t size) {
  memcpy(floor_reserve(buffer, size + 1), bytes, size);
  buffer->size += size;
  buffer->data[buffer->size] = '\0';
}

void floor_append_string(struct floor_buffer* buffer, const char* string) {
  floor_append(buffer, string, strlen(string));
}

// The length of the well-formed UTF-8 sequence that starts `bytes` (a lead byte at or
// above 0x80): 2 to 4; 0 when it is not one (no overlong forms, no surrogates, nothing
// above U+10FFFF); -1 when the `left` bytes are a correct start that is cut short.
static int utf8_sequence(const unsigned char* bytes, size_t left) {
  unsigned char lead = bytes[0];
  size_t length;
  unsigned char low = 0x80, high = 0xBF;  // The range of the second byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (size_t i = 1; i < length; ++i) {
    if (i == left) return -1;
    unsigned char lowest = i == 1 ? low : 0x80, highest = i == 1 ? high : 0xBF;
    if (bytes[i] < lowest || bytes[i] > highest) return 0;
  }
  return (int)length;
}

// The bytes of `word` that need a look, each marked by its high bit: control
// characters, quotes, backslashes and anything at or above 0x80. The lowest mark is
// exact (the marks above it may not be), so it tells how many bytes before it are plain
// (the first byte in memory being the lowest: a little-endian machine).
static uint64_t marked_bytes(uint64_t word) {
  const uint64_t ones = 0x0101010101010101u, highs = 0x8080808080808080u;
  uint64_t quote = word ^ (ones * '"'), backslash = word ^ (ones * '\\');
  return (word | ((word - ones * 0x20) & ~word) | ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash)) &
         highs;
}

static bool plain_byte(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

void floor_manifest_begin(struct floor_manifest* manifest, enum floor_kind kind) {
  struct floor_buffer* list = &manifest->lists[kind];
  if (manifest->counts[kind]++ > 0) floor_append(list, ",", 1);
  floor_append(list, "\"", 1);
}

void floor_manifest_end(struct floor_manifest* manifest, enum floor_kind kind) {
  floor_append(&manifest->lists[kind], "\"", 1);
}

// Bytes that need no escape are copied eight at a time, up to the first that does.
size_t floor_manifest_escape(struct floor_manifest* manifest, enum floor_kind kind, const char* string, size_t size,
                             bool more) {
  static const char kHex[] = "0123456789abcdef";
  struct floor_buffer* out = &manifest->lists[kind];
  const unsigned char* bytes = (const unsigned char*)string;
  // Every byte takes at most six (\u00XX).
  char* next = floor_reserve(out, size * 6 + 1);
  size_t i = 0;
  while (i < size) {
    if (i + 8 <= size) {
      uint64_t word;
      memcpy(&word, bytes + i, 8);
      memcpy(next, &word, 8);  // The plain bytes among them stay; the rest is overwritten.
      uint64_t marks = marked_bytes(word);
      size_t plain = marks == 0 ? 8 : (size_t)__builtin_ctzll(marks) / 8;
      next += plain;
      i += plain;
      if (plain == 8) continue;
    } else if (plain_byte(bytes[i])) {
      *next++ = (char)bytes[i++];
      continue;
    }
    unsigned char c = bytes[i];
    if (c >= 0x80) {
      int length = utf8_sequence(bytes + i, size - i);
      if (length < 0 && more) break;
      if (length <= 0) return SIZE_MAX;
      memcpy(next, bytes + i, (size_t)length);
      next += length;
      i += (size_t)length;
      continue;
    }
    ++i;
    *next++ = '\\';
    switch (c) {
      case '"': *next++ = '"'; break;
      case '\\': *next++ = '\\'; break;
      case '\b': *next++ = 'b'; break;
      case '\f': *next++ = 'f'; break;
      case '\n': *next++ = 'n'; break;
      case '\r': *next++ = 'r'; break;
      case '\t': *next++ = 't'; break;
      default:
        memcpy(next, "u00", 3);
        next[3] = kHex[c >> 4];
        next[4] = kHex[c & 0xF];
        next += 5;
    }
  }
  out->size = (size_t)(next - out->data);
  return i;
}

bool floor_manifest_add(struct floor_manifest* manifest, enum floor_kind kind, const char* string, size_t size) {
  floor_manifest_begin(manifest, kind);
  if (floor_manifest_escape(manifest, kind, string, size, false) != size) return false;
  floor_manifest_end(manifest, kind);
  return true;
}

void floor_uuids(char (*uuids)[37], size_t count) {
  static const char kHex[] = "0123456789ABCDEF";
  unsigned char* random = malloc(count * 16 + 1);
  if (random == NULL) {
    floor_fail("out of memory", NULL);
    exit(1);
  }
  size_t filled = 0;
  while (filled < count * 16) {
    ssize_t got = getrandom(random + filled, count * 16 - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      floor_fail("getrandom", strerror(errno));
      exit(1);
    }
    filled += (size_t)got;
  }
  for (size_t u = 0; u < count; ++u) {
    unsigned char* bytes = random + u * 16;
    bytes[6] = (unsigned char)((bytes[6] & 0x0F) | 0x40);  // Version 4: random.
    bytes[8] = (unsigned char)((bytes[8] & 0x3F) | 0x80);  // The RFC 4122 variant.
    char* text = uuids[u];
    for (int i = 0; i < 16; ++i) {
      if (i == 4 || i == 6 || i == 8 || i == 10) *text++ = '-';
      *text++ = kHex[bytes[i] >> 4];
      *text++ = kHex[bytes[i] & 0xF];
    }
    *text = '\0';
  }
  free(random);
}

// mkdir -p with mode 0700 for every directory it makes; what exists is left as it is.
static bool make_directories(char* path) {
  if (mkdir(path, 0700) == 0 || errno == EEXIST) return true;
  if (errno != ENOENT) return false;
  for (char* slash = strchr(path + 1, '/'); slash != NULL; slash = strchr(slash + 1, '/')) {
    *slash = '\0';
    bool made = mkdir(path, 0700) == 0 || errno == EEXIST;
    *slash = '/';
    if (!made) return false;
  }
  return mkdir(path, 0700) == 0 || errno == EEXIST;
}

bool floor_share_directory(struct floor_buffer* path) {
  const char* data_home = getenv("XDG_DATA_HOME");
  const char* home = getenv("HOME");
  if (data_home != NULL && data_home[0] == '/') {
    floor_append_string(path, data_home);
  } else if (home != NULL && home[0] == '/') {
    floor_append_string(path, home);
    floor_append_string(path, "/.local/share");
  } else {
    floor_fail("no share directory", "neither XDG_DATA_HOME nor HOME is an absolute path");
    return false;
  }
  floor_append_string(path, "/ZarvoShare");
  if (!make_directories(path->data)) {
    floor_fail(path->data, strerror(errno));
    return false;
  }
  return true;
}

int floor_create_file(const char* path) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) floor_fail(path, strerror(errno));
  return fd;
}

bool floor_write_pieces(int fd, const struct floor_buffer* pieces, size_t count) {
  struct iovec vectors[8];
  size_t used = 0;
  for (size_t i = 0; i < count && used < 8; ++i) {
    if (pieces[i].size > 0) vectors[used++] = (struct iovec){pieces[i].data, pieces[i].size};
  }
  struct iovec* next = vectors;
  while (used > 0) {
    ssize_t written = writev(fd, next, (int)used);
    if (written < 0) {
      if (errno == EINTR) continue;
      floor_fail("write", strerror(errno));
      return false;
    }
    size_t done = (size_t)written;
    while (used > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --used;
    }
    if (used > 0) {
      next->iov_base = (char*)next->iov_base + done;
      next->iov_len -= done;
    }
  }
  return true;
}

void floor_manifest_path(struct floor_buffer* path, const char* directory, const char* uuid) {
  path->size = 0;
  floor_append_string(path, directory);
  floor_append_string(path, "/share-");
  floor_append_string(path, uuid);
  floor_append_string(path, ".json");
}

// Every byte outside the unreserved set is written %XX (upper case), except "/".
static void append_percent_encoded(struct floor_buffer* out, const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t size = strlen(text);
  char* next = floor_reserve(out, size * 3 + 1);
  for (size_t i = 0; i < size; ++i) {
    unsigned char c = (unsigned char)text[i];
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      *next++ = (char)c;
    } else {
      *next++ = '%';
      *next++ = kHex[c >> 4];
      *next++ = kHex[c & 0xF];
    }
  }
  *next = '\0';
  out->size = (size_t)(next - out->data);
}

bool floor_run_opener(const char* opener, char* link) {
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  char* argv[] = {(char*)opener, link, NULL};
  pid_t child;
  int spawned = posix_spawnp(&child, opener, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    floor_fail(opener, strerror(spawned));
    return false;
  }
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const char* const floor_manifest_parts[4] = {"{\"files\":[", "],\"text\":[", "],\"urls\":[", "],\"version\":1}"};

static const char* plural(size_t count, const char* one, const char* many) { return count == 1 ? one : many; }

int floor_open_link(const struct floor_manifest* manifest, const char* path, const char* opener) {
  struct floor_buffer link = {0};
  floor_append_string(&link, "zarvo://share?manifest=");
  append_percent_encoded(&link, path);
  bool opened = floor_broker >= 0 ? floor_open_through_broker(link.data) : floor_run_opener(opener, link.data);
  if (!opened) {
    printf("Not handed off: no application opened %s. The manifest stays at %s\n", link.data, path);
    return 1;
  }
  printf("Handed off %zu %s, %zu %s and %zu %s: %s\n", manifest->counts[FLOOR_FILE],
         plural(manifest->counts[FLOOR_FILE], "file", "files"), manifest->counts[FLOOR_TEXT],
         plural(manifest->counts[FLOOR_TEXT], "text", "texts"), manifest->counts[FLOOR_LINK],
         plural(manifest->counts[FLOOR_LINK], "link", "links"), path);
  return 0;
}

int floor_hand_off(const struct floor_manifest* manifest, const char* directory, const char* uuid, const char* opener) {
  if (manifest->counts[FLOOR_FILE] + manifest->counts[FLOOR_TEXT] + manifest->counts[FLOOR_LINK] == 0) {
    puts("Nothing was handed off: the items gave nothing to share.");
    return 1;
  }
  struct floor_buffer pieces[7];
  for (int i = 0; i < 4; ++i) {
    pieces[2 * i] = (struct floor_buffer){(char*)floor_manifest_parts[i], strlen(floor_manifest_parts[i]), 0};
  }
  for (int i = 0; i < 3; ++i) pieces[2 * i + 1] = manifest->lists[i];
  struct floor_buffer path = {0};
  floor_manifest_path(&path, directory, uuid);
  int fd = floor_create_file(path.data);
  if (fd < 0) return 1;
  bool written = floor_write_pieces(fd, pieces, 7);
  if (close(fd) != 0 || !written) {
    floor_fail(path.data, "cannot be written");
    return 1;
  }
  return floor_open_link(manifest, path.data, opener);
}
