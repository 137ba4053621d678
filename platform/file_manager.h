// `NSFileManager`: where the user's application data lives, and directory creation.
//
// On Linux the user's per-user data directory (`userDataDirectory`) stands in for
// Application Support, and only a data directory of this user's own counts
// (own_directory.h): one that another user owns or can write is no place for this
// user's shares. Safe from any thread (the environment is read, never written). A
// directory it makes or finds is held in use by this process (directory_holds.h).
#pragma once

#include <vector>

#include "base/url.h"

namespace zarvo {

enum class NSSearchPathDirectory { NSApplicationSupportDirectory = 14 };
enum class NSSearchPathDomainMask { NSUserDomainMask = 1 };

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  // The directory's file URLs for the domain, first the one to use; possibly empty: also
  // when the data directory is there but is not this user's own.
  std::vector<URL> URLsForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const;

  // Creates the directory (and, when asked, its missing parents) with the default
  // permissions, which on Linux are 0700 for a user's data (as the XDG base directory
  // rules ask), and only inside directories of this user's own (file_io.h's
  // `createDirectories`); a directory that exists keeps its mode. True when the
  // directory exists once the call returns, is this user's own and is held in use (see
  // above), also when it was there before or another creation raced this one; false when
  // something else (a regular file, an unwritable parent, another user's directory)
  // stands in the way, and then nothing that was there is changed (parents made on the
  // way stay). While a sweep holds the directory it waits, up to a few seconds (and no
  // later than `waitForSweepsUntil` says), for the sweep to finish.
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const;
};

}  // namespace zarvo
