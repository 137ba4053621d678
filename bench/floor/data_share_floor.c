// data-share-floor [--no-sandbox] [--opener PROGRAM] --data TYPE=PATH...
//
// The floor of `zarvo-share --data TYPE=PATH...`: under a text type (public.text,
// public.plain-text, public.utf8-plain-text) the bytes of PATH are read to the end and
// become a text of the manifest, escaped into the manifest file as they are read; under
// any other type they are copied into <UUID>.<extension> in the share directory (png,
// jpeg or pdf for those types, dat for the rest), whose path goes into the manifest's
// files. PATH "-" is standard input. The kernel copies from a file (copy_file_range);
// anything else is copied 1 MiB at a time. Then the manifest, the link and the summary,
// as share-floor does them, confined as zarvo-share is (reading each PATH but "-")
// unless --no-sandbox says otherwise.
// Exit status 0 handed off, 1 not, 2 bad input.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor.h"

enum { kChunk = 1 << 20 };

static bool is_text_type(const char* type, size_t size) {
  static const char* const kTextTypes[] = {"public.text", "public.plain-text", "public.utf8-plain-text"};
  for (size_t i = 0; i < sizeof kTextTypes / sizeof kTextTypes[0]; ++i) {
    if (strlen(kTextTypes[i]) == size && memcmp(kTextTypes[i], type, size) == 0) return true;
  }
  return false;
}

static const char* extension_of(const char* type, size_t size) {
  static const char* const kExtensions[][2] = {
      {"public.png", "png"}, {"public.jpeg", "jpeg"}, {"com.adobe.pdf", "pdf"}};
  for (size_t i = 0; i < sizeof kExtensions / sizeof kExtensions[0]; ++i) {
    if (strlen(kExtensions[i][0]) == size && memcmp(kExtensions[i][0], type, size) == 0) return kExtensions[i][1];
  }
  return "dat";
}

// Writes what the manifest's text list holds to the manifest file, and empties the list.
static bool flush_texts(struct floor_manifest* manifest, int manifest_fd) {
  bool written = floor_write_pieces(manifest_fd, &manifest->lists[FLOOR_TEXT], 1);
  manifest->lists[FLOOR_TEXT].size = 0;
  return written;
}

// Reads `in` to its end (whatever size the file claims), escaping it a chunk at a time
// into a new text of the manifest, which goes to the manifest file a chunk at a time
// too; a UTF-8 sequence cut by the end of a chunk is moved to the start of the next.
// Fails with errno set, or with errno 0 when the bytes are not UTF-8.
static bool read_text(int in, struct floor_manifest* manifest, int manifest_fd, struct floor_buffer* scratch) {
  char* chunk = floor_reserve(scratch, kChunk + 4);
  size_t kept = 0;
  floor_manifest_begin(manifest, FLOOR_TEXT);
  for (;;) {
    ssize_t got = read(in, chunk + kept, kChunk);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    size_t size = kept + (size_t)got;
    size_t taken = floor_manifest_escape(manifest, FLOOR_TEXT, chunk, size, got > 0);
    if (taken == SIZE_MAX || (got == 0 && taken != size)) {
      errno = 0;
      return false;
    }
    if (manifest->lists[FLOOR_TEXT].size >= kChunk && !flush_texts(manifest, manifest_fd)) return false;
    if (got == 0) break;
    kept = size - taken;
    memmove(chunk, chunk + taken, kept);
  }
  floor_manifest_end(manifest, FLOOR_TEXT);
  return true;
}

static bool read_write(int in, int out, struct floor_buffer* scratch) {
  char* chunk = floor_reserve(scratch, kChunk);
  for (;;) {
    ssize_t got = read(in, chunk, kChunk);
    if (got == 0) return true;
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t written = write(out, chunk + done, (size_t)(got - done));
      if (written < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      done += written;
    }
  }
}

// Whether a failed kernel copy may be made again by hand: only when the kernel refused
// this pair of descriptors before copying anything.
static bool kernel_cannot(int error) {
  return error == EINVAL || error == EXDEV || error == ENOSYS || error == EOPNOTSUPP;
}

static bool copy(int in, int out, struct floor_buffer* scratch) {
  struct stat status;
  if (fstat(in, &status) != 0) return false;
  if (!S_ISREG(status.st_mode)) {
    // From a pipe, a 1 MiB pipe buffer and read/write: twice as fast here as splice or
    // the 64 KiB default (the writer's side fills it in fewer turns).
    if (S_ISFIFO(status.st_mode)) fcntl(in, F_SETPIPE_SZ, kChunk);
    return read_write(in, out, scratch);
  }
  for (bool first = true;; first = false) {
    ssize_t copied = copy_file_range(in, NULL, out, NULL, 1 << 30, 0);
    // A file that claims no size (as /proc's do) may still have bytes: read it by hand.
    if (copied == 0) return !(first && status.st_size == 0) || read_write(in, out, scratch);
    if (copied < 0) {
      if (errno == EINTR) continue;
      return first && kernel_cannot(errno) && read_write(in, out, scratch);
    }
  }
}

static int open_source(const char* source) {
  int in = strcmp(source, "-") == 0 ? STDIN_FILENO : open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) floor_fail(source, strerror(errno));
  return in;
}

int main(int argc, char* argv[]) {
  const char* opener = "xdg-open";
  // The values of the --data arguments, in order.
  const char** data = calloc((size_t)argc, sizeof *data);
  if (data == NULL) return 1;
  size_t count = 0;
  bool sandbox = true;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--no-sandbox") == 0) {
      sandbox = false;
    } else if (i + 1 < argc && strcmp(argv[i], "--opener") == 0) {
      opener = argv[++i];
    } else if (i + 1 < argc && strcmp(argv[i], "--data") == 0) {
      data[count++] = argv[++i];
    } else {
      floor_fail(argv[i], "expected --no-sandbox, --opener PROGRAM or --data TYPE=PATH");
      return 2;
    }
  }
  if (count == 0) {
    floor_fail("nothing to share", "give --data TYPE=PATH");
    return 2;
  }
  struct floor_buffer directory = {0};
  if (!floor_share_directory(&directory)) return 1;
  if (sandbox) {
    // What the confined process reads: every input named by its path.
    const char** readable = calloc(count, sizeof *readable);
    if (readable == NULL) return 1;
    size_t named = 0;
    for (size_t i = 0; i < count; ++i) {
      const char* equals = strchr(data[i], '=');
      if (equals != NULL && strcmp(equals + 1, "-") != 0) readable[named++] = equals + 1;
    }
    if (!floor_enter_sandbox(directory.data, readable, named, opener)) return 1;
    free(readable);
  }
  char(*uuids)[37] = malloc((count + 1) * sizeof *uuids);
  if (uuids == NULL) return 1;
  floor_uuids(uuids, count + 1);

  // The stored files first, since the manifest lists them before the texts, which are
  // then written into it as they are read, never held whole.
  struct floor_manifest manifest = {0};
  struct floor_buffer scratch = {0}, stored = {0};
  for (size_t i = 0; i < count; ++i) {
    const char* equals = strchr(data[i], '=');
    if (equals == NULL || equals == data[i] || equals[1] == '\0') {
      floor_fail(data[i], "expected TYPE=PATH");
      return 2;
    }
    size_t type_size = (size_t)(equals - data[i]);
    if (is_text_type(data[i], type_size)) continue;
    const char* source = equals + 1;
    int in = open_source(source);
    if (in < 0) return 2;
    stored.size = 0;
    floor_append(&stored, directory.data, directory.size);
    floor_append_string(&stored, "/");
    floor_append_string(&stored, uuids[i]);
    floor_append_string(&stored, ".");
    floor_append_string(&stored, extension_of(data[i], type_size));
    int out = floor_create_file(stored.data);
    if (out < 0) return 1;
    if (!copy(in, out, &scratch) || close(out) != 0) {
      floor_fail(stored.data, strerror(errno));
      return 1;
    }
    if (in != STDIN_FILENO) close(in);
    if (!floor_manifest_add(&manifest, FLOOR_FILE, stored.data, stored.size)) {
      floor_fail(stored.data, "not valid UTF-8");
      return 1;
    }
  }

  struct floor_buffer path = {0};
  floor_manifest_path(&path, directory.data, uuids[count]);
  int manifest_fd = floor_create_file(path.data);
  if (manifest_fd < 0) return 1;
  struct floor_buffer head[3] = {
      {(char*)floor_manifest_parts[0], strlen(floor_manifest_parts[0]), 0},
      manifest.lists[FLOOR_FILE],
      {(char*)floor_manifest_parts[1], strlen(floor_manifest_parts[1]), 0},
  };
  bool written = floor_write_pieces(manifest_fd, head, 3);
  for (size_t i = 0; written && i < count; ++i) {
    const char* equals = strchr(data[i], '=');
    if (!is_text_type(data[i], (size_t)(equals - data[i]))) continue;
    const char* source = equals + 1;
    int in = open_source(source);
    if (in < 0) return 2;
    if (!read_text(in, &manifest, manifest_fd, &scratch)) {
      floor_fail(source, errno != 0 ? strerror(errno) : "not valid UTF-8 under a text type");
      unlink(path.data);
      return 1;
    }
    if (in != STDIN_FILENO) close(in);
  }
  struct floor_buffer tail[2] = {
      manifest.lists[FLOOR_TEXT],
      {(char*)floor_manifest_parts[2], strlen(floor_manifest_parts[2]), 0},
  };
  struct floor_buffer end = {(char*)floor_manifest_parts[3], strlen(floor_manifest_parts[3]), 0};
  written = written && floor_write_pieces(manifest_fd, tail, 2) && floor_write_pieces(manifest_fd, &end, 1);
  if (close(manifest_fd) != 0 || !written) {
    floor_fail(path.data, "cannot be written");
    return 1;
  }
  return floor_open_link(&manifest, path.data, opener);
}
