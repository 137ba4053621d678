// `NSFileManager`: where the user's application data lives, and directory creation.
//
// On Linux the user's per-user data directory (`userDataDirectory`) stands in for
// Application Support. Stateless and safe from any thread (the environment is read,
// never written).
#pragma once

#include <vector>

#include "platform/url.h"

namespace zarvo {

enum class NSSearchPathDirectory { NSApplicationSupportDirectory = 14 };
enum class NSSearchPathDomainMask { NSUserDomainMask = 1 };

class NSFileManager {
 public:
  static NSFileManager& defaultManager();

  // The directory's file URLs for the domain, first the one to use; possibly empty.
  std::vector<URL> URLsForDirectory(NSSearchPathDirectory directory, NSSearchPathDomainMask domain) const;

  // Creates the directory (and, when asked, its missing parents) with the default
  // permissions, which on Linux are 0700 for a user's data (as the XDG base directory
  // rules ask); a directory that exists keeps its mode. True when the directory exists once the call returns, also when it was
  // there before or another creation raced this one; false when something else (a
  // regular file, an unwritable parent) stands in the way, and then nothing that was
  // there is changed (parents made on the way stay).
  bool createDirectoryAtURL(const URL& url, bool withIntermediateDirectories) const;
};

}  // namespace zarvo
