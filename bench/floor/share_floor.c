// share-floor [--no-sandbox] [--opener PROGRAM] ITEM...
//
// The floor of `zarvo-share ITEM...`: each ITEM that names an existing file or directory
// is a file (its absolute path), one that starts with a URL scheme and holds only the
// characters a URL may hold is a link, anything else is text. It writes the same
// manifest into the same share directory, opens the same link and prints the same
// summary, with nothing else around it; confined as zarvo-share is unless --no-sandbox
// says otherwise. Exit status 0 handed off, 1 not, 2 bad input.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "floor.h"

static bool is_alpha(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
static bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
static bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// An absolute URL: scheme ":" and then only unreserved, reserved and %XX.
static bool is_absolute_url(const char* text) {
  const unsigned char* c = (const unsigned char*)text;
  if (!is_alpha(*c)) return false;
  while (is_alpha(*c) || is_digit(*c) || *c == '+' || *c == '-' || *c == '.') ++c;
  if (*c != ':') return false;
  for (++c; *c != '\0'; ++c) {
    if (is_alpha(*c) || is_digit(*c) || strchr("-._~:/?#[]@!$&'()*+,;=", *c) != NULL) continue;
    if (*c == '%' && is_hex(c[1]) && is_hex(c[2])) {
      c += 2;
      continue;
    }
    return false;
  }
  return true;
}

int main(int argc, char* argv[]) {
  const char* opener = "xdg-open";
  int first = 1;
  bool sandbox = true;
  if (argc > 1 && strcmp(argv[1], "--no-sandbox") == 0) {
    sandbox = false;
    ++argv;
    --argc;
  }
  if (argc > 2 && strcmp(argv[1], "--opener") == 0) {
    opener = argv[2];
    first = 3;
  }
  struct floor_manifest manifest = {0};
  struct floor_buffer path = {0};
  char* cwd = NULL;
  for (int i = first; i < argc; ++i) {
    const char* item = argv[i];
    size_t size = strlen(item);
    enum floor_kind kind = FLOOR_TEXT;
    const char* string = item;
    struct stat status;
    if (size > 0 && stat(item, &status) == 0) {
      kind = FLOOR_FILE;
      if (item[0] != '/') {
        if (cwd == NULL && (cwd = getcwd(NULL, 0)) == NULL) {
          floor_fail(item, "the working directory is gone");
          return 2;
        }
        path.size = 0;
        floor_append_string(&path, cwd);
        floor_append(&path, "/", 1);
        floor_append(&path, item, size);
        string = path.data;
        size = path.size;
      }
    } else if (is_absolute_url(item)) {
      kind = FLOOR_LINK;
    }
    if (!floor_manifest_add(&manifest, kind, string, size)) {
      floor_fail(item, "not valid UTF-8, which a share cannot carry");
      return 2;
    }
  }
  struct floor_buffer directory = {0};
  if (argc > first && !floor_share_directory(&directory)) return 1;
  if (argc > first && sandbox && !floor_enter_sandbox(directory.data, NULL, 0, opener)) return 1;
  char uuid[1][37];
  floor_uuids(uuid, 1);
  return floor_hand_off(&manifest, directory.data, uuid[0], opener);
}
