// zarvo-receive --register, installed and run on a desktop of the test's own, with the
// real xdg-mime and GIO: installing zarvo-receive makes it nobody's handler of zarvo:
// links; --register makes it the user's, never in place of another application's
// default unless told to; what it writes nobody else can change, whatever the umask;
// and it fails, saying why, where xdg-mime could not record the default. Also how a
// path becomes an argument of a desktop entry's Exec key.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "receive_command/handler_registration.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/other_user.h"
#include "testing/read_only_directory.h"
#include "testing/temporary_desktop.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::TemporaryDesktop;
using Environment = std::map<std::string, std::optional<std::string>>;

constexpr const char* kSystemPath = "/usr/local/bin:/usr/bin:/bin";
constexpr const char* kScheme = "x-scheme-handler/zarvo";

std::string withoutLineEnd(std::string text) {
  while (text.ends_with('\n')) text.pop_back();
  return text;
}

CommandResult zarvoReceive(const std::vector<std::string>& arguments, const Environment& environment) {
  std::vector<std::string> argv{testing::installedProgram("bin/zarvo-receive")};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing::runCommand(argv, {.environment = environment});
}

// The handler of zarvo: links as xdg-mime names it ("" for none).
std::string xdgMimeDefault(const Environment& environment) {
  return withoutLineEnd(
      testing::runCommand({"xdg-mime", "query", "default", kScheme}, {.environment = environment}).standardOutput);
}

// The handler of zarvo: links as GIO names it ("" for none), from the line
// "Default application for “x-scheme-handler/zarvo”: ID" of `gio mime`.
std::string gioDefault(const Environment& environment) {
  std::string output = testing::runCommand({"gio", "mime", kScheme}, {.environment = environment}).standardOutput;
  std::string line = output.substr(0, output.find('\n'));
  if (!line.starts_with("Default application for")) return "";
  return line.substr(line.rfind(": ") + 2);
}

// Every path below `root`, with its mode and, for a file, its bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    std::string state = std::to_string(testing::modeOf(entry.path()));
    if (entry.is_regular_file()) state += " " + testing::readFile(entry.path());
    tree[fs::relative(entry.path(), root).string()] = state;
  }
  return tree;
}

std::string registeredLine(const fs::path& entry, const std::string& replaced = "") {
  return "Registered " + entry.string() + " as your handler of zarvo: links" +
         (replaced.empty() ? "" : " in place of " + replaced) + "\n";
}

// A desktop of the test's own whose system data directory holds the installed entry,
// with zarvo-receive on PATH, so that the desktop would take the entry if it declared
// the scheme.
class RegistrationDesktop {
 public:
  RegistrationDesktop() {
    fs::create_directories(systemApplications());
    fs::copy_file(testing::installedProgram("share/applications/zarvo-receive.desktop"),
                  systemApplications() / "zarvo-receive.desktop");
  }

  fs::path systemApplications() const { return desktop.root() / "data-dirs" / "applications"; }
  fs::path userEntry() const { return desktop.applications() / "zarvo-receive.desktop"; }

  // Installs an application's entry that declares the scheme beside zarvo-receive's,
  // running `exec`, with `more` keys; an ID with a "/" names a file in a subdirectory.
  void installApplication(const std::string& id, const std::string& exec = "true %u",
                          const std::string& more = "") const {
    fs::create_directories((systemApplications() / id).parent_path());
    std::ofstream(systemApplications() / id) << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec
                                             << "\nMimeType=x-scheme-handler/zarvo;\n"
                                             << more;
  }

  // The desktop's own cache of which entries declare which types, as a package's
  // installation leaves it.
  void updateDesktopDatabase() const {
    if (!testing::onPath("update-desktop-database")) return;
    CommandResult updated = testing::runCommand({"update-desktop-database", systemApplications().string()});
    EXPECT_EQ(updated.exitStatus, 0) << updated.standardError;
  }

  Environment environment() const {
    return desktop.environment(TemporaryDesktop::Display::none, {desktop.root() / "data-dirs"},
                               fs::path(testing::installedProgram("bin")).string() + ":" + kSystemPath);
  }

  TemporaryDesktop desktop;
};

class RegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::onPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  }
};

// The installed entry declares no scheme: beside a main application's entry that does,
// or alone, with no default chosen, neither xdg-mime nor GIO ever takes zarvo-receive
// (whichever way the desktop's cache orders the entries); once the user asks, both do.
TEST_F(RegistrationTest, InstalledItIsNobodysHandlerAndRegisterMakesItTheUsers) {
  struct Case {
    const char* name;
    const char* mainApplication;  // Its entry declares the scheme; none when null.
  };
  const Case cases[] = {
      {"with no other handler installed", nullptr},
      {"beside a main application's entry that sorts before it", "zarvo-main.desktop"},
      {"beside a main application's entry that sorts after it", "zarvo.desktop"},
  };
  const bool haveGio = testing::onPath("gio");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop desktop;
    const std::string before = c.mainApplication ? c.mainApplication : "";
    if (c.mainApplication) desktop.installApplication(c.mainApplication);
    desktop.updateDesktopDatabase();
    const Environment changes = desktop.environment();
    EXPECT_EQ(xdgMimeDefault(changes), before);
    if (haveGio) {
      EXPECT_EQ(gioDefault(changes), before);
    }

    CommandResult registration = zarvoReceive({"--register"}, changes);
    ASSERT_EQ(registration.exitStatus, 0) << registration.standardError;
    EXPECT_EQ(registration.standardOutput, registeredLine(desktop.userEntry()));
    EXPECT_EQ(registration.standardError, "") << "what xdg-mime says is shown only when it failed";
    EXPECT_EQ(xdgMimeDefault(changes), "zarvo-receive.desktop");
    if (haveGio) {
      EXPECT_EQ(gioDefault(changes), "zarvo-receive.desktop");
    }
  }
  if (!haveGio) GTEST_SKIP() << "gio (libglib2.0-bin) is not installed: only xdg-mime was asked";
}

// The user's entry has the installed entry's desktop file ID, so that it shadows that
// entry for this user alone, declares the scheme and runs this very program by its
// absolute path, wherever it is installed.
TEST_F(RegistrationTest, TheUsersEntryRunsThisProgramWhereverItIsInstalled) {
  struct Case {
    const char* name;
    bool installedWhereTheDesktopLooks;  // Its entry in XDG_DATA_DIRS, its bin/ on PATH.
  };
  for (const Case& c : {Case{"installed where the desktop looks", true}, Case{"installed elsewhere", false}}) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop desktop;
    // Elsewhere: the system data directory the desktop reads holds no entry of it.
    const fs::path noEntries = desktop.desktop.root() / "no-entries";
    fs::create_directories(noEntries / "applications");
    Environment changes = c.installedWhereTheDesktopLooks
                              ? desktop.environment()
                              : desktop.desktop.environment(TemporaryDesktop::Display::none, {noEntries}, kSystemPath);
    CommandResult registration = zarvoReceive({"--register"}, changes);
    ASSERT_EQ(registration.exitStatus, 0) << registration.standardError;
    EXPECT_EQ(registration.standardOutput, registeredLine(desktop.userEntry()));
    EXPECT_EQ(xdgMimeDefault(changes), "zarvo-receive.desktop");
    std::string text = testing::readFile(desktop.userEntry());
    const std::string program = fs::canonical(testing::installedProgram("bin/zarvo-receive")).string();
    for (const std::string& line :
         {"Exec=" + desktopExecArgument(program) + " %u\n", std::string("MimeType=x-scheme-handler/zarvo;\n"),
          std::string("NoDisplay=true\n")}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << " in:\n" << text;
    }
    EXPECT_EQ(text.find('#'), std::string::npos) << "the installed entry's comments are not the user's:\n" << text;
    if (testing::onPath("desktop-file-validate")) {
      CommandResult validated = testing::runCommand({"desktop-file-validate", desktop.userEntry().string()});
      EXPECT_EQ(validated.exitStatus, 0) << validated.standardOutput;
      EXPECT_EQ(validated.standardOutput + validated.standardError, "");
    }
  }
}

// A default that someone recorded (the user, an administrator for every user, a
// desktop for its sessions) stays unless the user says --replace: refused, exit 2,
// nothing written anywhere, naming it; with --replace it is named as replaced. Its own
// default, or none, needs no --replace, nor a default that is nobody's handler (its
// entry gone, or not to be launched: zarvo-receive --handler's rule), whose place is
// taken and named.
TEST_F(RegistrationTest, AnotherApplicationsDefaultIsReplacedOnlyWhenTheUserSaysSo) {
  enum class Where { none, userConfiguration, systemConfiguration, thisDesktopsConfiguration };
  struct Case {
    const char* name;
    Where where;
    const char* recorded;  // The value of x-scheme-handler/zarvo there.
    bool replace;
    int exitStatus;
    const char* named;  // The default the output names: refused or replaced.
  };
  const Case cases[] = {
      {"no default recorded", Where::none, "", false, 0, ""},
      {"its own default already", Where::userConfiguration, "zarvo-receive.desktop;", false, 0, ""},
      {"another application's default", Where::userConfiguration, "other.desktop;", false, 2, "other.desktop"},
      {"another application's default, with --replace", Where::userConfiguration, "other.desktop;", true, 0,
       "other.desktop"},
      {"another application's first among several", Where::userConfiguration, "other.desktop;zarvo-receive.desktop;",
       false, 2, "other.desktop"},
      {"the default of an application no longer installed", Where::userConfiguration, "gone.desktop", false, 0,
       "gone.desktop"},
      {"the default of an application whose program is gone", Where::userConfiguration, "broken.desktop", false, 0,
       "broken.desktop"},
      {"the default of an application no longer installed, with --replace", Where::userConfiguration, "gone.desktop",
       true, 0, "gone.desktop"},
      {"another application's default for every user", Where::systemConfiguration, "other.desktop;", false, 2,
       "other.desktop"},
      {"another application's default for every user, with --replace", Where::systemConfiguration, "other.desktop;",
       true, 0, "other.desktop"},
      {"another application's default for this desktop's sessions", Where::thisDesktopsConfiguration, "other.desktop;",
       false, 2, "other.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    registration.installApplication("other.desktop");
    registration.installApplication("broken.desktop", "zarvo-no-such-program %u");
    Environment changes = registration.environment();
    changes["XDG_CURRENT_DESKTOP"] = "Test";
    const std::string list = std::string("[Default Applications]\n") + kScheme + "=" + c.recorded + "\n";
    switch (c.where) {
      case Where::none: break;
      case Where::userConfiguration: std::ofstream(desktop.configHome() / "mimeapps.list") << list; break;
      case Where::systemConfiguration: std::ofstream(desktop.root() / "config-dirs" / "mimeapps.list") << list; break;
      case Where::thisDesktopsConfiguration: std::ofstream(desktop.configHome() / "test-mimeapps.list") << list; break;
    }
    const auto before = treeOf(desktop.root());

    std::vector<std::string> arguments{"--register"};
    if (c.replace) arguments.push_back("--replace");
    CommandResult registered = zarvoReceive(arguments, changes);
    EXPECT_EQ(registered.exitStatus, c.exitStatus) << registered.standardError;
    if (c.exitStatus == 2) {
      EXPECT_EQ(registered.standardOutput, "");
      EXPECT_EQ(registered.standardError, "zarvo-receive: --register: the default handler of zarvo: links is " +
                                              std::string(c.named) +
                                              "; pass --replace to make zarvo-receive the default in its place "
                                              "(nothing was changed)\n");
      EXPECT_EQ(treeOf(desktop.root()), before) << "nothing is written, mimeapps.list least of all";
    } else {
      EXPECT_EQ(registered.standardOutput, registeredLine(registration.userEntry(), c.named));
      EXPECT_EQ(registered.standardError, "");
      EXPECT_EQ(xdgMimeDefault(changes), "zarvo-receive.desktop");
    }
  }
}

// The registered handler, as --handler prints it (and scripts/share asks): the recorded
// default when its desktop entry exists and can be launched; otherwise none, exit 1,
// saying why, so that a script can tell "no handler" from a handler.
TEST_F(RegistrationTest, TheHandlerIsARecordedDefaultWhoseEntryExistsAndCanBeLaunched) {
  struct Case {
    const char* name;
    const char* recorded;  // x-scheme-handler/zarvo in the user's mimeapps.list; none when null.
    const char* why;       // After "no zarvo: handler is registered: "; registered when null.
  };
  const Case cases[] = {
      {"none recorded", nullptr, "no default is recorded"},
      {"an installed application", "other.desktop", nullptr},
      {"an entry in a subdirectory, by its desktop file ID", "vendor-app.desktop", nullptr},
      {"an entry by its program's absolute path", "absolute.desktop", nullptr},
      {"an application no longer installed", "gone.desktop", "the default gone.desktop has no desktop entry"},
      {"an entry whose program is gone", "broken.desktop",
       "the desktop entry {applications}/broken.desktop of the default broken.desktop cannot be launched: its program "
       "zarvo-no-such-program is not found"},
      {"an entry whose TryExec is gone", "tried.desktop",
       "the desktop entry {applications}/tried.desktop of the default tried.desktop cannot be launched: its TryExec "
       "program zarvo-no-such-program is not found"},
      {"a hidden entry", "hidden.desktop",
       "the desktop entry {applications}/hidden.desktop of the default hidden.desktop cannot be launched: it is Hidden"},
      {"an entry without Exec", "noexec.desktop",
       "the desktop entry {applications}/noexec.desktop of the default noexec.desktop cannot be launched: it has no "
       "Exec key"},
      {"an entry of a link, not an application", "link.desktop",
       "the desktop entry {applications}/link.desktop of the default link.desktop cannot be launched: it is not of "
       "Type=Application"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    registration.installApplication("other.desktop");
    registration.installApplication("vendor/app.desktop");
    registration.installApplication("absolute.desktop", "/bin/true %u");
    registration.installApplication("broken.desktop", "zarvo-no-such-program %u");
    registration.installApplication("tried.desktop", "true %u", "TryExec=zarvo-no-such-program\n");
    registration.installApplication("hidden.desktop", "true %u", "Hidden=true\n");
    std::ofstream(registration.systemApplications() / "noexec.desktop")
        << "[Desktop Entry]\nType=Application\nName=x\n";
    std::ofstream(registration.systemApplications() / "link.desktop")
        << "[Desktop Entry]\nType=Link\nName=x\nURL=https://example.com\nExec=true\n";
    if (c.recorded) {
      std::ofstream(registration.desktop.configHome() / "mimeapps.list") << "[Default Applications]\n"
                                                                         << kScheme << "=" << c.recorded << "\n";
    }
    CommandResult handler = zarvoReceive({"--handler"}, registration.environment());
    if (!c.why) {
      EXPECT_EQ(handler.exitStatus, 0) << handler.standardError;
      EXPECT_EQ(handler.standardOutput, std::string(c.recorded) + "\n");
      EXPECT_EQ(handler.standardError, "");
      continue;
    }
    std::string why = c.why;
    const std::string applications = registration.systemApplications().string();
    for (std::size_t at; (at = why.find("{applications}")) != std::string::npos;) why.replace(at, 14, applications);
    EXPECT_EQ(handler.exitStatus, 1);
    EXPECT_EQ(handler.standardOutput, "");
    EXPECT_EQ(handler.standardError, "zarvo-receive: --handler: no zarvo: handler is registered: " + why + "\n");
  }
}

// A user's entry of the default's desktop file ID comes first and hides the system's,
// as the desktop's launchers look them up: a hidden one of the user's means no handler.
TEST_F(RegistrationTest, TheUsersEntryHidesTheSystemsOfTheSameID) {
  for (bool hiddenByTheUser : {false, true}) {
    SCOPED_TRACE(hiddenByTheUser ? "hidden by the user" : "the system's alone");
    RegistrationDesktop registration;
    registration.installApplication("other.desktop");
    if (hiddenByTheUser) {
      fs::create_directories(registration.desktop.applications());
      std::ofstream(registration.desktop.applications() / "other.desktop")
          << "[Desktop Entry]\nType=Application\nName=x\nExec=true %u\nHidden=true\n";
    }
    std::ofstream(registration.desktop.configHome() / "mimeapps.list") << "[Default Applications]\n"
                                                                       << kScheme << "=other.desktop\n";
    CommandResult handler = zarvoReceive({"--handler"}, registration.environment());
    EXPECT_EQ(handler.exitStatus, hiddenByTheUser ? 1 : 0) << handler.standardError;
    EXPECT_EQ(handler.standardOutput, hiddenByTheUser ? "" : "other.desktop\n");
  }
}

// Under any umask, nothing --register makes or writes can be changed by group or
// others (so nobody else can rewrite the Exec line it runs), and the owner keeps what it
// needs: the directories it makes 0700, the entry 0644, and xdg-mime's configuration
// directory and mimeapps.list writable by their owner alone.
TEST_F(RegistrationTest, WhatItWritesOnlyItsOwnerCanChangeWhateverTheUmask) {
  for (const char* umask : {"000", "0277", "0777"}) {
    SCOPED_TRACE(std::string("umask ") + umask);
    RegistrationDesktop desktop;
    // Everything below HOME is the registration's: the data and configuration homes are
    // the defaults, ~/.local/share and ~/.config, which do not exist yet.
    Environment changes = desktop.environment();
    changes["XDG_DATA_HOME"] = std::nullopt;
    changes["XDG_CONFIG_HOME"] = std::nullopt;
    CommandResult registration = testing::runCommand({"sh", "-c", "umask \"$0\" && exec \"$@\"", umask,
                                                      testing::installedProgram("bin/zarvo-receive"), "--register"},
                                                     {.environment = changes});
    ASSERT_EQ(registration.exitStatus, 0) << registration.standardError;
    const fs::path home = desktop.desktop.home();
    const fs::path applications = home / ".local/share/applications";
    EXPECT_EQ(registration.standardOutput, registeredLine(applications / "zarvo-receive.desktop"));
    for (const fs::path& made : {home / ".local", home / ".local/share", applications}) {
      EXPECT_EQ(testing::modeOf(made), 0700) << made;
    }
    EXPECT_EQ(testing::modeOf(applications / "zarvo-receive.desktop"), 0644);
    ASSERT_TRUE(fs::exists(home / ".config/mimeapps.list"));
    std::size_t paths = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(home)) {
      SCOPED_TRACE(entry.path());
      ++paths;
      int mode = testing::modeOf(entry.path());
      EXPECT_EQ(mode & 022, 0) << std::oct << mode;
      EXPECT_EQ(mode & 0600, 0600) << std::oct << mode;
      if (entry.is_directory()) {
        EXPECT_EQ(mode & 0100, 0100) << std::oct << mode;
      }
    }
    EXPECT_EQ(paths, 6u) << ".local, share, applications, the entry, .config, mimeapps.list";
  }
}

// A directory is made, and the entry written, only inside a directory of this user's
// own or a sticky one of root's (where nobody else may rename what is made in it);
// inside another user's, sticky or not, nothing is made.
TEST_F(RegistrationTest, NothingIsMadeInsideADirectoryOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "making a directory of another user needs root (chown)";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    const char* othersDirectory;  // Below HOME ("" for HOME itself), made another user's.
    fs::perms mode;
    bool made;
  };
  const Case cases[] = {
      {"a home of another user's", "", fs::perms(0755), false},
      // Sticky, it is still its owner's to rename in.
      {"a sticky home of another user's", "", fs::perms(01777), false},
      {"an applications directory of another user's", ".local/share/applications", fs::perms(0755), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop desktop;
    const fs::path home = desktop.desktop.home();
    const fs::path others = *c.othersDirectory != '\0' ? home / c.othersDirectory : home;
    fs::create_directories(others);
    ASSERT_EQ(::chown(others.c_str(), kNobody, kNobody), 0);
    fs::permissions(others, c.mode);
    Environment changes = desktop.environment();
    changes["XDG_DATA_HOME"] = std::nullopt;
    const fs::path entry = home / ".local/share/applications/zarvo-receive.desktop";
    CommandResult registration = zarvoReceive({"--register"}, changes);
    if (c.made) {
      EXPECT_EQ(registration.exitStatus, 0) << registration.standardError;
      EXPECT_TRUE(fs::exists(entry));
    } else {
      EXPECT_EQ(registration.exitStatus, 1);
      EXPECT_EQ(registration.standardError, "zarvo-receive: the directory " + others.string() +
                                                " belongs to user 65534, not to this user (user 0), so nothing is "
                                                "made in it; nothing was changed\n");
      EXPECT_FALSE(fs::exists(entry));
      EXPECT_EQ(std::distance(fs::directory_iterator(others), fs::directory_iterator()), 0) << "nothing made in it";
    }
  }
}

// What stands where the registration writes is never written through: a file where a
// directory must be is an error naming it, with nothing written; whatever an earlier
// run left under the entry's temporary name (a symbolic link, here) is replaced, and
// what it led to is untouched.
TEST_F(RegistrationTest, WhatStandsInItsWayIsNamedOrReplacedNeverWrittenThrough) {
  struct Case {
    const char* name;
    const char* path;  // Below HOME.
    bool link;         // A symbolic link to a file outside, or a regular file.
    int exitStatus;
  };
  const Case cases[] = {
      {"a regular file where a directory must be", ".local", false, 1},
      {"a symbolic link under the entry's temporary name", ".local/share/applications/.zarvo-receive.desktop.new", true,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop desktop;
    const fs::path home = desktop.desktop.home();
    const fs::path outside = desktop.desktop.root() / "outside";
    std::ofstream(outside) << "not the entry";
    const fs::path standing = home / c.path;
    fs::create_directories(standing.parent_path());
    if (c.link) {
      fs::create_symlink(outside, standing);
    } else {
      std::ofstream(standing) << "a file";
    }
    Environment changes = desktop.environment();
    changes["XDG_DATA_HOME"] = std::nullopt;
    CommandResult registration = zarvoReceive({"--register"}, changes);
    EXPECT_EQ(registration.exitStatus, c.exitStatus) << registration.standardError;
    EXPECT_EQ(testing::readFile(outside), "not the entry");
    if (c.exitStatus == 0) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(standing))) << "the temporary name was moved into place";
      EXPECT_NE(testing::readFile(home / ".local/share/applications/zarvo-receive.desktop").find("MimeType="),
                std::string::npos);
    } else {
      EXPECT_EQ(registration.standardError,
                "zarvo-receive: " + standing.string() + ": is not a directory; nothing was changed\n");
      EXPECT_FALSE(fs::exists(desktop.desktop.configHome() / "mimeapps.list")) << "nothing was recorded";
    }
  }
}

// --unregister undoes --register: the user's entry goes, and zarvo-receive.desktop
// leaves the default of the user's mimeapps.list, every other byte of which stays; it
// says what the default was and what, if anything, is left. Another application's
// default, or one recorded where the user's file is not, changes nothing.
TEST_F(RegistrationTest, UnregisterUndoesRegisterAndLeavesEveryoneElsesDefault) {
  const std::string others =
      "# the user's own\n[Default Applications]\ntext/html=firefox.desktop\n\n"
      "[Added Associations]\ntext/plain=gedit.desktop;\n";
  enum class Before { nothing, othersList, linkedList };
  struct Case {
    const char* name;
    Before before;
    bool registerFirst;
    const char* defaultAfterRegister;  // Written over the zarvo line after --register; null for none.
    const char* systemList;            // The administrator's mimeapps.list; null for none.
    int status;
    std::string says;  // What it prints; "ENTRY" stands for the user's entry.
    // What xdg-mime names afterwards: with none recorded, the installed entry that
    // declares the scheme.
    const char* defaultAfter;
  };
  const std::string wasOurs = "The default handler of zarvo: links was zarvo-receive.desktop; ";
  const Case cases[] = {
      {"registered over a list of other defaults", Before::othersList, true, nullptr, nullptr, 0,
       "Removed ENTRY\n" + wasOurs + "none is left\n", "other.desktop"},
      {"registered with no list before", Before::nothing, true, nullptr, nullptr, 0,
       "Removed ENTRY\n" + wasOurs + "none is left\n", "other.desktop"},
      {"registered, the list then a symbolic link", Before::linkedList, true, nullptr, nullptr, 0,
       "Removed ENTRY\n" + wasOurs + "none is left\n", "other.desktop"},
      {"registered, first of two", Before::othersList, true, "zarvo-receive.desktop;other.desktop;", nullptr, 0,
       "Removed ENTRY\n" + wasOurs + "it is now other.desktop\n", "other.desktop"},
      {"another application's default", Before::othersList, false, nullptr, "other.desktop", 0,
       "The default handler of zarvo: links is other.desktop, not zarvo-receive; nothing was changed\n",
       "other.desktop"},
      {"another application's default after registering", Before::othersList, true, "other.desktop", nullptr, 0,
       "The default handler of zarvo: links is other.desktop, not zarvo-receive; nothing was changed\n",
       "other.desktop"},
      {"never registered", Before::othersList, false, nullptr, nullptr, 0,
       "No default handler of zarvo: links was recorded; nothing was changed\n", "other.desktop"},
      {"its default recorded for every user", Before::othersList, false, nullptr, "zarvo-receive.desktop", 1, "",
       "zarvo-receive.desktop"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    registration.installApplication("other.desktop");
    const Environment changes = registration.environment();
    const fs::path list = desktop.configHome() / "mimeapps.list";
    const fs::path listTarget = desktop.root() / "dotfiles" / "mimeapps.list";
    if (c.before != Before::nothing) std::ofstream(list) << others;
    if (c.systemList) {
      std::ofstream(desktop.root() / "config-dirs" / "mimeapps.list") << "[Default Applications]\n"
                                                                      << kScheme << "=" << c.systemList << "\n";
    }
    if (c.registerFirst) {
      CommandResult registered = zarvoReceive({"--register"}, changes);
      ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
    }
    // A list kept elsewhere (with the user's dotfiles) and linked to; xdg-mime itself
    // would write a file in the link's place.
    if (c.before == Before::linkedList) {
      fs::create_directories(listTarget.parent_path());
      fs::rename(list, listTarget);
      fs::create_symlink(listTarget, list);
    }
    if (c.defaultAfterRegister) {
      std::string text = testing::readFile(list);
      const std::string line = std::string(kScheme) + "=zarvo-receive.desktop\n";
      ASSERT_NE(text.find(line), std::string::npos) << text;
      text.replace(text.find(line), line.size(), std::string(kScheme) + "=" + c.defaultAfterRegister + "\n");
      std::ofstream(list) << text;
    }
    const std::string listBefore = fs::exists(list) ? testing::readFile(list) : "";
    const auto before = treeOf(desktop.root());

    CommandResult unregistered = zarvoReceive({"--unregister"}, changes);
    EXPECT_EQ(unregistered.exitStatus, c.status) << unregistered.standardError;
    std::string says = c.says;
    if (says.find("ENTRY") != std::string::npos) says.replace(says.find("ENTRY"), 5, registration.userEntry().string());
    EXPECT_EQ(unregistered.standardOutput, says);
    EXPECT_EQ(xdgMimeDefault(changes), c.defaultAfter);
    const bool changed = c.status == 0 && says.find("nothing was changed") == std::string::npos;
    if (!changed) {
      EXPECT_EQ(treeOf(desktop.root()), before) << "nothing is written or removed";
      if (c.status != 0) {
        EXPECT_EQ(unregistered.standardError,
                  "zarvo-receive: --unregister: zarvo-receive.desktop is the default handler of zarvo: links as " +
                      (desktop.root() / "config-dirs" / "mimeapps.list").string() +
                      " records it, which is not your mimeapps.list; nothing was changed\n");
      }
      continue;
    }
    EXPECT_EQ(unregistered.standardError, "");
    EXPECT_FALSE(fs::exists(registration.userEntry()));
    if (c.before == Before::nothing) {
      EXPECT_EQ(testing::readFile(list).find(kScheme), std::string::npos) << testing::readFile(list);
    } else if (!c.defaultAfterRegister) {
      EXPECT_EQ(testing::readFile(list), others) << "the user's list, byte for byte as before --register";
    } else {
      std::string expected = listBefore;
      const std::string line = std::string(kScheme) + "=" + c.defaultAfterRegister + "\n";
      expected.replace(expected.find(line), line.size(), std::string(kScheme) + "=other.desktop;\n");
      EXPECT_EQ(testing::readFile(list), expected);
    }
    if (c.before == Before::linkedList) {
      EXPECT_TRUE(fs::is_symlink(list)) << "the link stays, and what it leads to is edited";
      EXPECT_EQ(testing::readFile(listTarget), others);
    }
  }
}

// The user's entry goes only when it is the one --register writes: one that runs
// another program, or a symbolic link, stays.
TEST_F(RegistrationTest, UnregisterRemovesOnlyAnEntryThatRunsZarvoReceive) {
  struct Case {
    const char* name;
    const char* exec;  // The entry's Exec; null for a symbolic link to an entry elsewhere.
    bool removed;
  };
  const Case cases[] = {
      {"an entry that runs zarvo-receive by a quoted path", "\"/opt/Zarvo Share/bin/zarvo-receive\" %u", true},
      {"an entry that runs another program", "/usr/bin/my-handler %u", false},
      {"an entry that runs a program named like it", "/usr/bin/zarvo-receive-not %u", false},
      {"a symbolic link to an entry", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    const Environment changes = registration.environment();
    CommandResult registered = zarvoReceive({"--register"}, changes);
    ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
    const fs::path entry = registration.userEntry();
    fs::remove(entry);
    const fs::path elsewhere = desktop.root() / "elsewhere.desktop";
    std::ofstream(elsewhere) << "[Desktop Entry]\nType=Application\nName=x\nExec=zarvo-receive %u\n";
    if (c.exec) {
      std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=x\nExec=" << c.exec << "\n";
    } else {
      fs::create_symlink(elsewhere, entry);
    }
    CommandResult unregistered = zarvoReceive({"--unregister"}, changes);
    EXPECT_EQ(unregistered.exitStatus, 0) << unregistered.standardError;
    EXPECT_EQ(fs::exists(fs::symlink_status(entry)), !c.removed);
    EXPECT_TRUE(fs::exists(elsewhere));
    EXPECT_EQ(unregistered.standardOutput,
              (c.removed ? "Removed " : "Kept ") + entry.string() +
                  (c.removed ? "" : ", which does not run zarvo-receive") +
                  "\nThe default handler of zarvo: links was zarvo-receive.desktop; none is left\n");
    EXPECT_EQ(xdgMimeDefault(changes), "");
  }
}

TEST(InstalledEntryTest, DeclaresNoSchemeAndIsValid) {
  fs::path entry = testing::installedProgram("share/applications/zarvo-receive.desktop");
  std::string text = testing::readFile(entry);
  for (const char* line : {"Exec=zarvo-receive %u\n", "NoDisplay=true\n", "Type=Application\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  EXPECT_EQ(text.find("\nMimeType"), std::string::npos) << text;
  if (!testing::onPath("desktop-file-validate")) {
    GTEST_SKIP() << "desktop-file-validate (desktop-file-utils) is not installed";
  }
  CommandResult validated = testing::runCommand({"desktop-file-validate", entry.string()});
  EXPECT_EQ(validated.exitStatus, 0) << validated.standardOutput << validated.standardError;
  EXPECT_EQ(validated.standardOutput + validated.standardError, "") << "no hints either";
}

// Lifts the immutable attribute it was given, so that the test's directory can go.
class ImmutableFile {
 public:
  explicit ImmutableFile(fs::path path) : path_(std::move(path)) {
    set_ = testing::runCommand({"chattr", "+i", path_.string()}).exitStatus == 0;
  }
  ~ImmutableFile() {
    if (set_) testing::runCommand({"chattr", "-i", path_.string()});
  }
  bool set() const { return set_; }

 private:
  fs::path path_;
  bool set_ = false;
};

// Where mimeapps.list cannot be written (xdg-mime would exit 0 there), the registration
// fails, naming what stopped it, and the default stays another program's.
TEST(RegistrationFailureTest, ItFailsWhenTheDefaultStaysAnotherProgramsHandler) {
  if (!testing::onPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  const char* defaultIsOther = "[Default Applications]\nx-scheme-handler/zarvo=other.desktop\n";
  struct Case {
    const char* name;
    // Sets the desktop up, the other handler the default; a reason to skip, or "".
    std::string (*setUp)(const TemporaryDesktop&, Environment&, std::optional<ImmutableFile>&, const char*);
    const char* says;  // Below the desktop's root, what failed and why.
  };
  const Case cases[] = {
      {"a configuration directory that is a regular file",
       [](const TemporaryDesktop& desktop, Environment& environment, std::optional<ImmutableFile>&,
          const char* mimeapps) {
         std::ofstream(desktop.root() / "config-dirs" / "mimeapps.list") << mimeapps;
         std::ofstream(desktop.root() / "config-file") << "not a directory";
         environment["XDG_CONFIG_HOME"] = (desktop.root() / "config-file").string();
         return std::string();
       },
       "config-file: is not a directory"},
      {"an immutable mimeapps.list",
       [](const TemporaryDesktop& desktop, Environment&, std::optional<ImmutableFile>& immutable,
          const char* mimeapps) {
         if (!testing::onPath("chattr")) return std::string("chattr (e2fsprogs) is not installed");
         fs::path list = desktop.configHome() / "mimeapps.list";
         std::ofstream(list) << mimeapps;
         immutable.emplace(list);
         return immutable->set() ? std::string() : "this file system has no immutable files (chattr +i failed)";
       },
       "config/mimeapps.list: Operation not permitted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryDesktop desktop;
    desktop.writeHandlerEntry("other.desktop", "true %u");
    Environment environment = desktop.environment(TemporaryDesktop::Display::none, {}, kSystemPath);
    std::optional<ImmutableFile> immutable;
    if (std::string skip = c.setUp(desktop, environment, immutable, defaultIsOther); !skip.empty()) {
      std::cout << "[  SKIPPED ] " << c.name << ": " << skip << "\n";
      continue;
    }
    ASSERT_EQ(xdgMimeDefault(environment), "other.desktop");
    // Told to replace it, so that it is xdg-mime that fails to.
    CommandResult registration = zarvoReceive({"--register", "--replace"}, environment);
    EXPECT_EQ(registration.exitStatus, 1);
    EXPECT_EQ(registration.standardOutput, "") << "no \"Registered\"";
    EXPECT_EQ(registration.standardError,
              "zarvo-receive: " + (desktop.root() / c.says).string() + "; nothing was changed\n");
    EXPECT_EQ(xdgMimeDefault(environment), "other.desktop");
    EXPECT_FALSE(fs::exists(desktop.applications() / "zarvo-receive.desktop")) << "no entry is left";
  }
}

// With no other handler, xdg-mime's query would name ours from its desktop entry alone,
// were that entry left where no default could be recorded: it is not.
TEST(RegistrationFailureTest, ItFailsWhenNoDefaultWasRecordedEvenWithNoRival) {
  if (!testing::onPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  TemporaryDesktop desktop;
  Environment environment = desktop.environment(TemporaryDesktop::Display::none, {}, kSystemPath);
  std::ofstream(desktop.root() / "config-file") << "not a directory";
  environment["XDG_CONFIG_HOME"] = (desktop.root() / "config-file").string();
  CommandResult registration = zarvoReceive({"--register"}, environment);
  EXPECT_EQ(registration.exitStatus, 1);
  EXPECT_EQ(registration.standardOutput, "") << "no \"Registered\"";
  EXPECT_EQ(registration.standardError, "zarvo-receive: " + (desktop.root() / "config-file").string() +
                                            ": is not a directory; nothing was changed\n");
  EXPECT_FALSE(fs::exists(desktop.applications() / "zarvo-receive.desktop"));
  EXPECT_EQ(xdgMimeDefault(environment), "");
}

// A "%" in the program's path is written "%%" in an Exec key, which GLib does not undo
// before it looks for the program, so it would never start: refused, nothing written.
TEST(RegistrationFailureTest, APathThatNoDesktopEntryCanRunIsRefused) {
  if (!testing::onPath("xdg-mime")) GTEST_SKIP() << "xdg-mime (xdg-utils) is not installed";
  TemporaryDesktop desktop;
  for (const char* directory : {"100%", "%u", "a%%b"}) {
    SCOPED_TRACE(directory);
    fs::path program = desktop.root() / directory / "bin" / "zarvo-receive";
    fs::create_directories(program.parent_path());
    fs::copy_file(testing::installedProgram("bin/zarvo-receive"), program);
    Environment environment = desktop.environment(TemporaryDesktop::Display::none, {}, kSystemPath);
    CommandResult registration = testing::runCommand({program.string(), "--register"}, {.environment = environment});
    EXPECT_EQ(registration.exitStatus, 1);
    EXPECT_EQ(registration.standardOutput, "");
    EXPECT_EQ(registration.standardError, "zarvo-receive: --register: this program's path " + program.string() +
                                              " holds \"%\", which no desktop entry can run; install it where its "
                                              "path has none; nothing was changed\n");
    EXPECT_FALSE(fs::exists(desktop.applications() / "zarvo-receive.desktop"));
    EXPECT_EQ(xdgMimeDefault(environment), "");
  }
}

TEST(RegistrationFailureTest, WithoutXdgMimeItFails) {
  TemporaryDesktop desktop;
  fs::path bin = desktop.root() / "bin";
  fs::create_directories(bin);
  fs::create_symlink("/bin/sh", bin / "sh");  // Nothing else: no xdg-mime.
  CommandResult registration =
      zarvoReceive({"--register"}, desktop.environment(TemporaryDesktop::Display::none, {}, bin.string()));
  EXPECT_EQ(registration.exitStatus, 1);
  EXPECT_EQ(registration.standardError,
            "zarvo-receive: xdg-mime: cannot be started: No such file or directory; nothing was changed\n");
  EXPECT_FALSE(fs::exists(desktop.applications() / "zarvo-receive.desktop")) << "the entry written is gone";
  EXPECT_FALSE(fs::exists(desktop.configHome() / "mimeapps.list")) << "the list written is gone";
}

// --register records its default where xdg-mime would (in place of a line of the
// scheme in [Default Applications], else first in that group, else in that group
// added), and leaves every other byte of the list, its mode, and a symbolic link in its
// place, as they were.
TEST_F(RegistrationTest, RegisterRecordsItsDefaultAndKeepsEveryOtherByteOfTheList) {
  const std::string ours = std::string(kScheme) + "=zarvo-receive.desktop";
  const std::string others =
      "# mine\n[Default Applications]\ntext/html=firefox.desktop\n\n[Added Associations]\n"
      "text/plain=gedit.desktop;\n";
  struct Case {
    const char* name;
    std::optional<std::string> before;  // None for no list.
    std::string after;
    bool linked = false;  // The list a symbolic link to a file with the user's dotfiles.
    int mode = 0644;
  };
  const Case cases[] = {
      {"no list", std::nullopt, "[Default Applications]\n" + ours + "\n"},
      {"an empty list", "", "[Default Applications]\n" + ours + "\n"},
      {"other groups only, with no last line break", "[Added Associations]\ntext/plain=gedit.desktop;",
       "[Added Associations]\ntext/plain=gedit.desktop;\n[Default Applications]\n" + ours + "\n"},
      {"a defaults group of other types", others,
       "# mine\n[Default Applications]\n" + ours +
           "\ntext/html=firefox.desktop\n\n[Added Associations]\n"
           "text/plain=gedit.desktop;\n"},
      {"another application's default, replaced",
       "[Default Applications]\na/b=c.desktop\n" + std::string(kScheme) +
           " = other.desktop;zarvo-receive.desktop;\n[Other]\n" + std::string(kScheme) + "=other.desktop\n",
       "[Default Applications]\na/b=c.desktop\n" + ours + "\n[Other]\n" + std::string(kScheme) + "=other.desktop\n"},
      {"its own default, again", "[Default Applications]\n" + ours + "\n", "[Default Applications]\n" + ours + "\n"},
      {"the scheme in another group only", "[Added Associations]\n" + std::string(kScheme) + "=other.desktop;\n",
       "[Added Associations]\n" + std::string(kScheme) + "=other.desktop;\n[Default Applications]\n" + ours + "\n"},
      {"lines that end in CR LF", "[Default Applications]\r\n" + std::string(kScheme) + "=other.desktop\r\nx/y=z\r\n",
       "[Default Applications]\r\n" + ours + "\r\nx/y=z\r\n"},
      {"a defaults header last, with no line break", "[Default Applications]",
       "[Default Applications]\n" + ours + "\n"},
      {"a list that is a symbolic link", others,
       "# mine\n[Default Applications]\n" + ours +
           "\ntext/html=firefox.desktop\n\n[Added Associations]\n"
           "text/plain=gedit.desktop;\n",
       true},
      {"a list of mode 0600", others,
       "# mine\n[Default Applications]\n" + ours +
           "\ntext/html=firefox.desktop\n\n[Added Associations]\n"
           "text/plain=gedit.desktop;\n",
       false, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    registration.installApplication("other.desktop");
    const fs::path list = desktop.configHome() / "mimeapps.list";
    const fs::path target = c.linked ? desktop.root() / "dotfiles" / "mimeapps.list" : list;
    if (c.before) {
      fs::create_directories(target.parent_path());
      std::ofstream(target, std::ios::binary) << *c.before;
      fs::permissions(target, fs::perms(c.mode));
      if (c.linked) fs::create_symlink(target, list);
    }
    CommandResult registered = zarvoReceive({"--register", "--replace"}, registration.environment());
    ASSERT_EQ(registered.exitStatus, 0) << registered.standardError;
    EXPECT_EQ(testing::readFile(target), c.after);
    EXPECT_EQ(testing::modeOf(target), c.mode);
    EXPECT_EQ(fs::is_symlink(list), c.linked);
    EXPECT_EQ(xdgMimeDefault(registration.environment()), "zarvo-receive.desktop");
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(target.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"mimeapps.list"}) << "no temporary or lock file is left beside it";
  }
}

// Two of its commands at once lose no line of the user's list: each reads and writes it
// under one lock, where xdg-mime, writing through one fixed temporary name, let one
// run's list replace another's half-written one (9 of 1,500 pairs lost the user's
// other defaults).
TEST_F(RegistrationTest, TwoCommandsAtOnceLoseNoLineOfTheListIn100Tries) {
  constexpr int kTries = 100;
  const std::string others =
      "# mine\n[Default Applications]\ntext/html=firefox.desktop\nimage/png=eog.desktop\n\n"
      "[Added Associations]\ntext/plain=gedit.desktop;\n";
  const std::string registered = "# mine\n[Default Applications]\n" + std::string(kScheme) +
                                 "=zarvo-receive.desktop\ntext/html=firefox.desktop\nimage/png=eog.desktop\n\n"
                                 "[Added Associations]\ntext/plain=gedit.desktop;\n";
  RegistrationDesktop registration;
  const Environment changes = registration.environment();
  const fs::path list = registration.desktop.configHome() / "mimeapps.list";
  for (int attempt = 0; attempt < kTries; ++attempt) {
    SCOPED_TRACE("try " + std::to_string(attempt));
    std::ofstream(list, std::ios::binary) << others;
    // Half the tries register twice at once; the others register and unregister.
    const char* second = attempt % 2 == 0 ? "--register" : "--unregister";
    CommandResult results[2];
    std::thread first([&] { results[0] = zarvoReceive({"--register"}, changes); });
    results[1] = zarvoReceive({second}, changes);
    first.join();
    EXPECT_EQ(results[0].exitStatus, 0) << results[0].standardError;
    EXPECT_EQ(results[1].exitStatus, 0) << results[1].standardError;
    const std::string after = testing::readFile(list);
    if (attempt % 2 == 0) {
      EXPECT_EQ(after, registered);
    } else {
      EXPECT_TRUE(after == registered || after == others) << after;
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// A registration that fails leaves nothing it made: not the desktop entry (which would
// make the desktop, and scripts/share, take zarvo-receive while no default names it),
// not a directory it made, not the list it changed; an earlier registration's entry is
// put back as it was. The message names what stopped it, and that nothing changed.
TEST_F(RegistrationTest, AFailedRegistrationLeavesNothingItMade) {
  enum class Stop { listIsADirectory, readOnlyList, readOnlyListAfterARegistration, readOnlyConfiguration };
  struct Case {
    const char* name;
    Stop stop;
    std::string says;  // Below the desktop's root, what stopped it and why.
  };
  const std::string readOnly =
      "config/mimeapps.list: is read-only (mode 0444), so it is left as it is: give its owner "
      "write permission (chmod u+w) to have it changed";
  const Case cases[] = {
      {"a mimeapps.list that is a directory", Stop::listIsADirectory, "config/mimeapps.list: is not a regular file"},
      {"a read-only mimeapps.list", Stop::readOnlyList, readOnly},
      {"a read-only mimeapps.list, after an earlier registration", Stop::readOnlyListAfterARegistration, readOnly},
      {"a read-only configuration directory (a read-only tmpfs)", Stop::readOnlyConfiguration,
       "config: Read-only file system"},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    const Environment changes = registration.environment();
    const fs::path list = desktop.configHome() / "mimeapps.list";
    std::ofstream(list) << "[Default Applications]\ntext/html=firefox.desktop\n";
    if (c.stop == Stop::readOnlyListAfterARegistration) {
      ASSERT_EQ(zarvoReceive({"--register"}, changes).exitStatus, 0);
      std::ofstream(registration.userEntry(), std::ios::app) << "X-Written-Before=yes\n";
    }
    if (c.stop == Stop::listIsADirectory) {
      fs::remove(list);
      fs::create_directory(list);
    }
    if (c.stop == Stop::readOnlyList || c.stop == Stop::readOnlyListAfterARegistration) {
      fs::permissions(list, fs::perms(0444));
    }
    const std::string defaultBefore = xdgMimeDefault(changes);
    const auto before = treeOf(desktop.root());
    std::vector<std::string> argv{testing::installedProgram("bin/zarvo-receive"), "--register"};
    std::optional<CommandResult> failed =
        c.stop == Stop::readOnlyConfiguration
            ? testing::runWithReadOnlyDirectory(desktop.configHome(), testing::ReadOnly::emptied, argv,
                                                {.environment = changes})
            : std::optional(testing::runCommand(argv, {.environment = changes}));
    if (!failed) {
      skipped.push_back(c.name);
      continue;
    }
    EXPECT_EQ(failed->exitStatus, 1) << failed->standardError;
    EXPECT_EQ(failed->standardOutput, "");
    EXPECT_EQ(failed->standardError,
              "zarvo-receive: " + (desktop.root() / c.says).string() + "; nothing was changed\n");
    EXPECT_EQ(treeOf(desktop.root()), before) << "nothing made is left, nothing changed";
    EXPECT_EQ(xdgMimeDefault(changes), defaultBefore);
  }
  if (!skipped.empty()) {
    GTEST_SKIP() << "no tmpfs can be mounted in a private mount namespace (unshare -m) here, so these cases could "
                    "not be made: "
                 << ::testing::PrintToString(skipped);
  }
}

// The base directory rules ignore an XDG variable that is empty or relative: so does
// --register, and so does xdg-mime, which it runs, which gets none; nothing is written
// into the working directory.
TEST_F(RegistrationTest, AnEmptyOrRelativeBaseDirectoryIsIgnoredByItAndByWhatItRuns) {
  struct Case {
    const char* name;
    const char* variable;
    const char* value;
    const char* entryBelowHome;  // Where the entry goes.
    const char* listBelowHome;   // Where the default is recorded.
  };
  const Case cases[] = {
      {"a relative XDG_CONFIG_HOME", "XDG_CONFIG_HOME", "rel", nullptr, ".config/mimeapps.list"},
      {"an empty XDG_CONFIG_HOME", "XDG_CONFIG_HOME", "", nullptr, ".config/mimeapps.list"},
      {"a relative XDG_DATA_HOME", "XDG_DATA_HOME", "rel", ".local/share/applications/zarvo-receive.desktop", nullptr},
      {"an empty XDG_DATA_HOME", "XDG_DATA_HOME", "", ".local/share/applications/zarvo-receive.desktop", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegistrationDesktop registration;
    const TemporaryDesktop& desktop = registration.desktop;
    const fs::path work = desktop.root() / "work";
    fs::create_directories(work);
    Environment changes = registration.environment();
    changes[c.variable] = c.value;
    CommandResult registered = testing::runCommand({"sh", "-c", "cd \"$0\" && exec \"$@\"", work.string(),
                                                    testing::installedProgram("bin/zarvo-receive"), "--register"},
                                                   {.environment = changes});
    EXPECT_EQ(registered.exitStatus, 0) << registered.standardError;
    EXPECT_TRUE(fs::is_empty(work)) << "nothing in the working directory";
    const fs::path entry = c.entryBelowHome ? desktop.home() / c.entryBelowHome : registration.userEntry();
    const fs::path list = c.listBelowHome ? desktop.home() / c.listBelowHome : desktop.configHome() / "mimeapps.list";
    EXPECT_EQ(registered.standardOutput, registeredLine(entry));
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_NE(testing::readFile(list).find(std::string(kScheme) + "=zarvo-receive.desktop\n"), std::string::npos);
    changes[c.variable] = std::nullopt;
    EXPECT_EQ(xdgMimeDefault(changes), "zarvo-receive.desktop");
  }
}

// Root with a user's HOME changes nothing of theirs, as every command refuses root
// there: --register and --unregister are refused, naming the user's directory.
TEST_F(RegistrationTest, RootWithAUsersHomeIsRefusedAndChangesNothing) {
  if (std::optional<std::string> why = testing::whyNoOtherUser()) GTEST_SKIP() << *why;
  RegistrationDesktop registration;
  const TemporaryDesktop& desktop = registration.desktop;
  // The desktop is the other user's: they registered.
  fs::permissions(desktop.root(), fs::perms(0755));
  for (const fs::path& directory : {desktop.home(), desktop.dataHome(), desktop.configHome()}) {
    fs::create_directories(directory);
    CommandResult given = testing::runCommand(
        {"chown", "-R", std::to_string(testing::kOtherUser) + ":" + std::to_string(testing::kOtherGroup),
         directory.string()});
    ASSERT_EQ(given.exitStatus, 0) << given.standardError;
  }
  const Environment changes = registration.environment();
  std::vector<std::string> argv{testing::installedProgram("bin/zarvo-receive"), "--register"};
  CommandResult theirs = testing::runCommand(testing::asOtherUser(argv), {.environment = changes});
  ASSERT_EQ(theirs.exitStatus, 0) << theirs.standardError;
  const auto before = treeOf(desktop.root());
  struct stat list {};
  ASSERT_EQ(::stat((desktop.configHome() / "mimeapps.list").c_str(), &list), 0);
  ASSERT_EQ(list.st_uid, testing::kOtherUser);
  for (const char* option : {"--unregister", "--register"}) {
    SCOPED_TRACE(option);
    CommandResult refused = zarvoReceive({option}, changes);
    EXPECT_EQ(refused.exitStatus, 2) << refused.standardError;
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(refused.standardError, "zarvo-receive: " + std::string(option) + ": the configuration directory " +
                                         desktop.configHome().string() +
                                         " belongs to user 65534, not to this user (user 0); nothing was changed\n");
    EXPECT_EQ(treeOf(desktop.root()), before);
    ASSERT_EQ(::stat((desktop.configHome() / "mimeapps.list").c_str(), &list), 0);
    EXPECT_EQ(list.st_uid, testing::kOtherUser) << "no list of root's in its place";
    EXPECT_TRUE(fs::exists(registration.userEntry()));
  }
}

TEST(DesktopExecArgumentTest, PathsAreQuotedAndEscapedForTheExecKey) {
  struct Case {
    const char* path;
    const char* argument;
  };
  const Case cases[] = {
      {"/usr/bin/zarvo-receive", "/usr/bin/zarvo-receive"},
      {"/opt/Zarvo Share/bin/zarvo-receive", "\"/opt/Zarvo Share/bin/zarvo-receive\""},
      {"/a\"b/$HOME/`x`", "\"/a\\\\\"b/\\\\$HOME/\\\\`x\\\\`\""},
      {"/back\\slash", "\"/back\\\\\\\\slash\""},
      {"/100%/x", "\"/100%%/x\""},
      {"/tab\there", "\"/tab\\there\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktopExecArgument(c.path), c.argument);
  }
}

}  // namespace
}  // namespace zarvo
