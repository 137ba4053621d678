// startup-read FILE: reads FILE whole and does nothing with it, the way the command's
// process entry reads the bundle's Info.plist; beside it startup-plist shows what
// loading libplist and parsing the property list add.
#include <stdlib.h>

#include "read_whole.h"

int main(int argc, char** argv) {
  struct whole_file file;
  if (!read_argument(argc, argv, &file)) return 1;
  free(file.bytes);
  return 0;
}
