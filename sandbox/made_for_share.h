// What the broker made for a share, known by what it is (device and inode) as well as by
// its name, so that the broker removes and reads back only its own: a directory or a file
// that stands at the same place since (another user's directory where the share's was,
// another share's manifest, a second name of a file elsewhere) is none of the share's.
// Each directory is held open (O_PATH) from when it is noted, so that its inode, once
// removed by someone else, is not given to the one put in its place: the command notes
// those it made before the broker starts (the broker keeps these descriptors), so that
// nothing done after can pass for one of them.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace zarvo {

class MadeForShare {
 public:
  // Notes `directories` (a directory and the parents made with it, any order) as made for
  // the share just now, each as it stands; one made again in the place of one noted
  // before takes its place.
  void noteDirectories(const std::vector<std::filesystem::path>& directories);
  // Notes the file `name` of the share directory, just made, as `status` (its fstat) says.
  void noteFile(std::string_view name, const struct stat& status);
  // Whether `status` (an lstat of `name` in the share directory) is of a file noted.
  bool isMadeFile(std::string_view name, const struct stat& status) const;
  // The descriptors the directories are held by, for a process that closes the rest.
  std::vector<int> heldDescriptors() const;

  // Removes the directories noted, deepest first, each with rmdir, up to the first that
  // is not empty or is no longer the one made (ENOTEMPTY, EEXIST); one gone already is
  // passed over. How many went, or an error naming what stopped it with its errno.
  std::expected<std::size_t, Error> removeDirectoriesIfEmpty();

 private:
  struct Made {
    std::filesystem::path path;
    dev_t device;
    ino_t inode;
  };
  struct HeldDirectory {
    Made made;
    FileDescriptor held;
  };
  std::vector<HeldDirectory> directories_;  // Shallowest first.
  std::vector<Made> files_;                 // By name in the share directory.
};

}  // namespace zarvo
