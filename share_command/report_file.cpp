#include "share_command/report_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "io/file_io.h"

namespace zarvo {

std::expected<ReportFile, Error> ReportFile::open(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (!file.valid()) {
    if (errno == ENXIO) return std::unexpected(Error(path, "is a FIFO that nobody reads", ENXIO));
    return std::unexpected(Error::fromErrno(path, errno));
  }
  // Kept non-blocking (the description is the report's own): a FIFO's reader that stops
  // reading is waited on only until the deadline, without a description made for it
  // later, which a sandbox would not let the command open.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0) return std::unexpected(Error::fromErrno(path, errno));
  return ReportFile(path, std::move(file), status.st_dev, status.st_ino, S_ISREG(status.st_mode));
}

std::expected<void, Error> ReportFile::write(std::string_view text, std::chrono::steady_clock::time_point deadline) {
  if (regular_ && ::ftruncate(file_.get(), 0) != 0) return std::unexpected(Error::fromErrno(path_, errno));
  if (auto written = writeAllBefore(FileSystem::kernel(), file_.get(), text, path_, deadline); !written) return written;
  if (int error = file_.close(); error != 0) return std::unexpected(Error::fromErrno(path_, error));
  return {};
}

}  // namespace zarvo
