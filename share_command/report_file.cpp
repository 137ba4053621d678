#include "share_command/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/system.h"
#include "io/file_io.h"

namespace zarvo {

std::expected<ReportFile, Error> ReportFile::open(const std::string& path) {
  std::expected<FileDescriptor, Error> file =
      system::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666, path);
  if (!file && file.error().errorNumber() == ENXIO) {
    return std::unexpected(Error(path, "is a FIFO that nobody reads", ENXIO));
  }
  if (!file) return std::unexpected(file.error());
  // Kept non-blocking (the description is the report's own): a FIFO's reader that stops
  // reading is waited on only until the deadline, without a description made for it
  // later, which a sandbox would not let the command open.
  std::expected<struct stat, Error> status = system::fstat(file->get(), path);
  if (!status) return std::unexpected(status.error());
  return ReportFile(path, std::move(*file), status->st_dev, status->st_ino, S_ISREG(status->st_mode));
}

std::expected<void, Error> ReportFile::write(std::string_view text, std::chrono::steady_clock::time_point deadline,
                                             int wakeOn) {
  if (regular_) {
    if (std::expected<void, Error> emptied = system::ftruncate(file_.get(), 0, path_); !emptied) return emptied;
  }
  if (auto written =
          writeAllBefore(FileSystem::kernel(), file_.get(), text, path_, deadline, -1, kPatienceAfterDeadline, wakeOn);
      !written) {
    return written;
  }
  return system::close(file_, path_);
}

}  // namespace zarvo
