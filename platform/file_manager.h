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

  // Creates the directory (and, when asked, its missing parents), 0700 and only inside
  // directories of this user's own (io/file_io.h's `createDirectories`), and holds it in
  // use (directory_holds.h). True when it exists afterwards as this user's own, also when
  // it was there or another creation raced this one; false when something stands in the
  // way (a file, an unwritable parent, another user's directory), changing nothing that
  // was there. Waits a few seconds at most for a sweep that holds it.
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const;
};

}  // namespace zarvo
