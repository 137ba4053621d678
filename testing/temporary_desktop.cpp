// A desktop of its own for a test of xdg-open, xdg-mime and GIO, and the environment
// for the programs run on it: see temporary_desktop.h.
#include "testing/temporary_desktop.h"

#include <cstdlib>
#include <fstream>

namespace zarvo::testing {

namespace fs = std::filesystem;

TemporaryDesktop::TemporaryDesktop() {
  for (const char* name : {"home", "data/applications", "config", "data-dirs", "config-dirs", "runtime"}) {
    fs::create_directories(root() / name);
  }
  fs::permissions(root() / "runtime", fs::perms::owner_all);
}

std::map<std::string, std::optional<std::string>> TemporaryDesktop::environment(
    Display display, const std::vector<fs::path>& systemDataDirectories, const std::optional<std::string>& path) const {
  std::string dataDirs;
  for (const fs::path& directory : systemDataDirectories)
    dataDirs += (dataDirs.empty() ? "" : ":") + directory.string();
  if (dataDirs.empty()) dataDirs = (root() / "data-dirs").string();
  std::map<std::string, std::optional<std::string>> changes = {
      {"HOME", home().string()},
      {"XDG_DATA_HOME", dataHome().string()},
      {"XDG_CONFIG_HOME", configHome().string()},
      {"XDG_DATA_DIRS", dataDirs},
      {"XDG_CONFIG_DIRS", (root() / "config-dirs").string()},
      {"XDG_RUNTIME_DIR", (root() / "runtime").string()},
      {"DISPLAY", display == Display::named ? std::optional<std::string>(":0") : std::nullopt},
      // No session bus: GIO finds none and asks nobody.
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
  };
  for (const char* name : {"WAYLAND_DISPLAY", "BROWSER", "DESKTOP_SESSION", "XDG_CURRENT_DESKTOP", "KDE_FULL_SESSION",
                           "KDE_SESSION_VERSION", "GNOME_DESKTOP_SESSION_ID", "MATE_DESKTOP_SESSION_ID",
                           "LXQT_SESSION_CONFIG", "DESKTOP", "XDG_MENU_PREFIX", "XDG_SESSION_TYPE"}) {
    changes[name] = std::nullopt;
  }
  if (path) changes["PATH"] = *path;
  return changes;
}

void TemporaryDesktop::writeHandlerEntry(const std::string& name, const std::string& exec) const {
  std::ofstream(applications() / name) << "[Desktop Entry]\nType=Application\nName=Zarvo test handler\nExec=" << exec
                                       << "\nMimeType=x-scheme-handler/zarvo;\nNoDisplay=true\n";
}

}  // namespace zarvo::testing
