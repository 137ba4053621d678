// `TemporaryDesktop`: a desktop of its own for a test of the real desktop machinery
// (xdg-mime, xdg-open, GIO): every place they read or write (HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME, XDG_DATA_DIRS, XDG_CONFIG_DIRS, XDG_RUNTIME_DIR) is a fresh
// directory, and nothing of the session running the tests (a display, a desktop's
// name, a browser) leaks in. The environment is handed to the programs a test runs,
// never set in the test's own process.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "testing/temporary_directory.h"

namespace zarvo::testing {

class TemporaryDesktop {
 public:
  TemporaryDesktop();

  // Whether a display is named. xdg-open takes the generic desktop's path, which asks
  // xdg-mime for a scheme's handler, only when one is; nothing ever connects to it.
  enum class Display { named, none };

  // The environment changes for a program run on this desktop; `systemDataDirectories`
  // become XDG_DATA_DIRS (a directory of its own when empty), and `path` PATH when set.
  std::map<std::string, std::optional<std::string>> environment(
      Display display, const std::vector<std::filesystem::path>& systemDataDirectories = {},
      const std::optional<std::string>& path = std::nullopt) const;

  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "home"; }
  std::filesystem::path dataHome() const { return root() / "data"; }
  std::filesystem::path configHome() const { return root() / "config"; }
  std::filesystem::path applications() const { return dataHome() / "applications"; }
  std::filesystem::path shareDirectory() const { return dataHome() / "ZarvoShare"; }

  // Writes a desktop entry handling zarvo: links into applications().
  void writeHandlerEntry(const std::string& name, const std::string& exec) const;

 private:
  TemporaryDirectory root_;
};

}  // namespace zarvo::testing
