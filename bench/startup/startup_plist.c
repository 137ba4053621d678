// startup-plist FILE: startup-read, and the bytes parsed as a property list by libplist
// (linked as zarvo-share links it) and freed: what libplist costs a share's start-up.
#include <plist/plist.h>
#include <stdio.h>
#include <stdlib.h>

#include "read_whole.h"

int main(int argc, char** argv) {
  struct whole_file file;
  if (!read_argument(argc, argv, &file)) return 1;
  plist_t root = NULL;
  plist_from_memory(file.bytes, (uint32_t)file.size, &root);
  free(file.bytes);
  if (root == NULL || plist_get_node_type(root) != PLIST_DICT) {
    fprintf(stderr, "startup-plist: %s is no property list of a dictionary\n", argv[1]);
    return 1;
  }
  plist_free(root);
  return 0;
}
