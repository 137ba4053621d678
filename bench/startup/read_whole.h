// Reading a small file whole, for the start-up programs: the same read for the program
// with libplist and the one without.
#pragma once

#include <stdbool.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>

struct whole_file {
  char* bytes;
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
    if (file->size == room) file->bytes = realloc(file->bytes, room *= 2);
  }
  fclose(stream);
  if (file->bytes == NULL) {
    fprintf(stderr, "%s: out of memory\n", path);
    return false;
  }
  return true;
}
