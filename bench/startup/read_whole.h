// Reading a small file whole, for the start-up programs: the same read for the program
// with libplist and the one without.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

struct whole_file {
  char* bytes;  // malloc'ed; the caller frees it.
  size_t size;
};

static inline bool read_whole(const char* path, struct whole_file* file) {
  FILE* stream = fopen(path, "rb");
  if (stream == NULL) {
    perror(path);
    return false;
  }
  size_t room = 4096;
  file->bytes = malloc(room);
  file->size = 0;
  size_t got;
  while (file->bytes != NULL && (got = fread(file->bytes + file->size, 1, room - file->size, stream)) > 0) {
    file->size += got;
    if (file->size < room) continue;
    char* grown = realloc(file->bytes, room *= 2);
    if (grown == NULL) free(file->bytes);
    file->bytes = grown;
  }
  fclose(stream);
  if (file->bytes == NULL) {
    fprintf(stderr, "%s: out of memory\n", path);
    return false;
  }
  return true;
}

// The file named by the program's one argument, read whole; false, having said why.
static inline bool read_argument(int argc, char** argv, struct whole_file* file) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s FILE\n", argv[0]);
    return false;
  }
  return read_whole(argv[1], file);
}
