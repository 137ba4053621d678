// `ReportFile`: the file that --report names, opened before anything is shared and
// written once the share is over.
//
// It is opened at once, without truncating it and without waiting (a FIFO with no
// reader is an error, not a hang), so that a report that cannot be written is found
// before anything is shared and a report file that is also shared keeps its bytes until
// the share has read them. Close-on-exec, like every descriptor of the command.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/file_descriptor.h"

namespace zarvo {

class ReportFile {
 public:
  static std::expected<ReportFile, Error> open(const std::string& path);

  // Replaces the file's contents with `text`; a FIFO's reader that stops reading is
  // waited on only until `deadline`, and no longer once `wakeOn` has something to read
  // (io/file_io.h's `writeAllBefore`).
  std::expected<void, Error> write(std::string_view text, std::chrono::steady_clock::time_point deadline,
                                   int wakeOn = -1);

  // Whether the file is the one at `device` and `inode`.
  bool is(dev_t device, ino_t inode) const { return device_ == device && inode_ == inode; }

 private:
  ReportFile(std::string path, FileDescriptor file, dev_t device, ino_t inode, bool regular)
      : path_(std::move(path)), file_(std::move(file)), device_(device), inode_(inode), regular_(regular) {}

  std::string path_;
  FileDescriptor file_;
  dev_t device_;
  ino_t inode_;
  bool regular_;
};

}  // namespace zarvo
