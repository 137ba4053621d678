// The mimeapps.list edits on real files: what each change makes of a file, byte for
// byte, what is put back, what is refused, and which file's default counts.
#include "receive_command/default_applications.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "testing/process_state_guard.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// The tables below spell both values out inside their literal file contents, so changing either
// constant means changing those strings with it.
constexpr const char* kType = "x-scheme-handler/zarvo";
constexpr const char* kOurs = "zarvo-receive.desktop";

// The stream is a temporary, destroyed at the end of the statement, so the bytes are flushed and
// the file closed before the caller goes on. An existing file is truncated first. A failed open is
// not reported here; it shows up only in a later check.
void write(const fs::path& path, const std::string& contents) { std::ofstream(path, std::ios::binary) << contents; }

// Keeps a file that cannot be opened (none) apart from an empty one (""), so the result can be
// compared directly with an expected optional: "no file" and "an empty file" are different
// outcomes in the tests below.
std::optional<std::string> read(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Follows symbolic links, so a link gives its target's mode. The mask drops the file type and
// keeps the permission bits with setuid, setgid and sticky: a regular file of mode 0640 has
// st_mode 0100640 and yields 0640. If stat fails, the zeroed struct makes this return 0 and the
// test is marked as failed.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Takes each row through a full round trip: set the default, compare the bytes, read the default
// back through the lookup, then restore from the returned ListBefore and compare with the start.
TEST(DefaultApplicationsTest, SettingADefaultEditsOnlyItsLineAndPutsBackWhatWasThere) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // None: no file.
    std::string after;
  };
  // The expected bytes also fix the details of a replaced line: it is written without the spaces
  // that stood around its key and value, yet keeps its own line break, so " x-scheme-handler/zarvo
  // = other.desktop\r\n" still ends in "\r\n".
  const Case cases[] = {
      {"no file", std::nullopt, "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n"},
      {"an empty file", "", "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n"},
      {"another group only, without a last line break", "[Added Associations]\ntext/plain=a.desktop",
       "[Added Associations]\ntext/plain=a.desktop\n[Default Applications]\n"
       "x-scheme-handler/zarvo=zarvo-receive.desktop\n"},
      {"the group without the type: the line goes first in it",
       "# mine\n[Default Applications]\ntext/plain=a.desktop\n",
       "# mine\n[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\ntext/plain=a.desktop\n"},
      {"the group header as the last line, unbroken", "[Default Applications]",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n"},
      {"another default for the type: replaced in place, the rest kept",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/zarvo=other.desktop;more.desktop;\n"
       "image/png=b.desktop\n",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/zarvo=zarvo-receive.desktop\n"
       "image/png=b.desktop\n"},
      {"the type's line with spaces and a CR line break",
       "[Default Applications]\r\n x-scheme-handler/zarvo = other.desktop\r\n",
       "[Default Applications]\r\nx-scheme-handler/zarvo=zarvo-receive.desktop\r\n"},
      {"the type's line in another group only: left, and the line added to the defaults",
       "[Added Associations]\nx-scheme-handler/zarvo=other.desktop\n",
       "[Added Associations]\nx-scheme-handler/zarvo=other.desktop\n[Default Applications]\n"
       "x-scheme-handler/zarvo=zarvo-receive.desktop\n"},
      {"the type twice: only the first line replaced",
       "[Default Applications]\nx-scheme-handler/zarvo=a.desktop\nx-scheme-handler/zarvo=b.desktop\n",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\nx-scheme-handler/zarvo=b.desktop\n"},
      {"a type that only begins like it", "[Default Applications]\nx-scheme-handler/zarvox=a.desktop\n",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\nx-scheme-handler/zarvox=a.desktop\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory directory;
    const fs::path list = directory.path() / "mimeapps.list";
    // An empty string still creates a file here; only nullopt leaves the directory bare. That is
    // what lets the restore be checked for both "empty again" and "gone again".
    if (c.before) write(list, *c.before);
    std::expected<ListBefore, Error> before = setDefaultApplication(list, kType, kOurs);
    ASSERT_TRUE(before) << before.error().message();
    EXPECT_EQ(read(list), c.after);
    EXPECT_EQ(before->contents, c.before);
    // In the row that has the type twice, "b.desktop" is still recorded on the second line at this
    // point, so this also holds the lookup to the first line.
    EXPECT_EQ(defaultApplicationIn(list, kType), kOurs);
    ASSERT_TRUE(restoreMimeAppsList(list, *before));
    EXPECT_EQ(read(list), c.before) << "put back byte for byte, or no file";
    // The directory is fresh for each row, so its entries can be counted exactly: one for the
    // restored list, or zero where the row began without a file and the restore had to delete the
    // one that was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(directory.path()), fs::directory_iterator()), c.before ? 1 : 0)
        << "no temporary file stays beside it";
  }
}

TEST(DefaultApplicationsTest, RemovingADefaultTakesOutOnlyThatApplication) {
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // None: nothing taken out, nothing written.
  };
  // Unlike setting, which rewrites the first line of the type only, removing goes through every
  // line of it. A closing ';' survives only where the value had one:
  // "zarvo-receive.desktop;other.desktop;" becomes "other.desktop;", while
  // "a.desktop;zarvo-receive.desktop" becomes "a.desktop".
  const Case cases[] = {
      {"the only application: the line goes",
       "[Default Applications]\ntext/plain=a.desktop\nx-scheme-handler/zarvo=zarvo-receive.desktop\n",
       "[Default Applications]\ntext/plain=a.desktop\n"},
      {"first of several, with the last ';'",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop;other.desktop;\n",
       "[Default Applications]\nx-scheme-handler/zarvo=other.desktop;\n"},
      {"between others, without a last ';', CR kept",
       "[Default Applications]\r\nx-scheme-handler/zarvo=a.desktop;zarvo-receive.desktop;b.desktop\r\n",
       "[Default Applications]\r\nx-scheme-handler/zarvo=a.desktop;b.desktop\r\n"},
      {"on an unbroken last line", "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop",
       "[Default Applications]\n"},
      {"in every line of the type",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n"
       "x-scheme-handler/zarvo=a.desktop;zarvo-receive.desktop\n",
       "[Default Applications]\nx-scheme-handler/zarvo=a.desktop\n"},
      {"another application only", "[Default Applications]\nx-scheme-handler/zarvo=other.desktop\n", std::nullopt},
      {"an application whose name only begins like it",
       "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop.old\n", std::nullopt},
      {"in another group only", "[Added Associations]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n", std::nullopt},
      {"for another type only", "[Default Applications]\ntext/plain=zarvo-receive.desktop\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory directory;
    const fs::path list = directory.path() / "mimeapps.list";
    write(list, c.before);
    // Differs from the 0644 that a newly made list gets, so a replacement that did not carry the
    // old mode over would fail the check below.
    fs::permissions(list, fs::perms(0600));
    std::expected<bool, Error> removed = removeDefaultApplication(list, kType, kOurs);
    ASSERT_TRUE(removed) << removed.error().message();
    // `after` holds two expectations at once: a value means the call returns true and leaves those
    // bytes, none means it returns false and the file still equals `before`.
    EXPECT_EQ(*removed, c.after.has_value());
    EXPECT_EQ(read(list), c.after.value_or(c.before));
    EXPECT_EQ(modeOf(list), 0600u) << "the file keeps its mode";
  }
  testing::TemporaryDirectory directory;
  std::expected<bool, Error> none = removeDefaultApplication(directory.path() / "mimeapps.list", kType, kOurs);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none) << "no file: nothing to take out";
  EXPECT_FALSE(fs::exists(directory.path() / "mimeapps.list")) << "and none made";
}

// A user's mimeapps.list that is a link into their dotfiles stays a link, and the
// file changed is the target, mode and all; one its owner made read-only, or one that
// is no file, is refused and left as it is.
TEST(DefaultApplicationsTest, AListIsReplacedThroughItsLinkAndNeverWhereItsOwnerSaidNo) {
  testing::TemporaryDirectory directory;
  fs::create_directory(directory.path() / "dotfiles");
  const fs::path target = directory.path() / "dotfiles" / "mimeapps.list";
  const fs::path list = directory.path() / "mimeapps.list";
  write(target, "[Default Applications]\n");
  fs::permissions(target, fs::perms(0640));
  // The link's text is relative, so it has to be resolved against the directory that holds the
  // link, not the process's working directory.
  fs::create_symlink("dotfiles/mimeapps.list", list);
  std::expected<ListBefore, Error> before = setDefaultApplication(list, kType, kOurs);
  ASSERT_TRUE(before) << before.error().message();
  // is_symlink looks at the link itself. Moving the new file onto `list` instead of onto its
  // target would turn the link into a regular file and fail here.
  EXPECT_TRUE(fs::is_symlink(list));
  EXPECT_EQ(read(target), "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n");
  EXPECT_EQ(modeOf(target), 0640u);

  struct Refused {
    const char* name;
    unsigned mode;  // Of the file; 0 for a directory in its place.
    std::string says;
  };
  const Refused refused[] = {
      {"a file without owner write", 0444,
       "is read-only (mode 0444), so it is left as it is: give its owner write "
       "permission (chmod u+w) to have it changed"},
      {"a directory in its place", 0, "is not a regular file"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.name);
    testing::TemporaryDirectory place;
    const fs::path path = place.path() / "mimeapps.list";
    // Names our application, so the removal below has something to take out and must reach the
    // refusal; with another name it could report false without needing to write.
    const std::string contents = "[Default Applications]\nx-scheme-handler/zarvo=zarvo-receive.desktop\n";
    if (c.mode != 0) {
      write(path, contents);
      // Done after the contents are written, because a file without owner write could not be
      // opened for writing by an ordinary user.
      fs::permissions(path, fs::perms(c.mode));
    } else {
      fs::create_directory(path);
    }
    std::expected<ListBefore, Error> set = setDefaultApplication(path, kType, "other.desktop");
    ASSERT_FALSE(set);
    EXPECT_EQ(set.error().message(), path.string() + ": " + c.says);
    std::expected<bool, Error> removed = removeDefaultApplication(path, kType, kOurs);
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error().message(), path.string() + ": " + c.says);
    if (c.mode != 0) {
      EXPECT_EQ(read(path), contents);
      EXPECT_EQ(modeOf(path), c.mode);
    }
    // The single entry is the refused file or directory itself, so a refusal may leave no
    // temporary file behind either.
    EXPECT_EQ(std::distance(fs::directory_iterator(place.path()), fs::directory_iterator()), 1);
  }
}

// The default that counts is the first recorded, in the order xdg-mime and GIO read the
// files: per desktop before the plain one, configuration before data, home before the
// system's directories.
TEST(DefaultApplicationsTest, TheFirstRecordedDefaultCounts) {
  testing::TemporaryDirectory root;
  const fs::path config = root.path() / "config", configDir = root.path() / "etc-xdg";
  const fs::path data = root.path() / "data", dataDir = root.path() / "share";
  // Lists are looked up directly in the configuration directories but in an "applications"
  // subdirectory of the data ones, hence the uneven set of paths.
  for (const fs::path& directory : {config, configDir, data / "applications", dataDir / "applications"}) {
    fs::create_directories(directory);
  }
  testing::ScopedEnvironment environment;
  environment.set("XDG_CONFIG_HOME", config.string());
  // The relative entry comes first and must be skipped without ending the search: the lists
  // recorded in `configDir` are found only if the entry after the colon is still read.
  environment.set("XDG_CONFIG_DIRS", "relative/ignored:" + configDir.string());
  environment.set("XDG_DATA_HOME", data.string());
  environment.set("XDG_DATA_DIRS", dataDir.string());
  // Two desktops, one in capitals: "ubuntu-mimeapps.list" is read before "gnome-mimeapps.list",
  // and the second file name is in lower case.
  environment.set("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  // Surrounds the application with two decoys that must not be returned: "added.desktop" in
  // another group above it, and "later.desktop" second in the same value.
  auto record = [](const fs::path& list, const std::string& application) {
    write(list,
          "[Added Associations]\nx-scheme-handler/zarvo=added.desktop\n[Default Applications]\n"
          "x-scheme-handler/zarvo=" +
              application + ";later.desktop\n");
  };
  // From the last to be read to the first: each, once recorded, is the one that counts.
  const fs::path lists[] = {
      dataDir / "applications" / "mimeapps.list",
      dataDir / "applications" / "gnome-mimeapps.list",
      data / "applications" / "mimeapps.list",
      configDir / "mimeapps.list",
      configDir / "ubuntu-mimeapps.list",
      config / "mimeapps.list",
      config / "gnome-mimeapps.list",
      config / "ubuntu-mimeapps.list",
  };
  EXPECT_FALSE(recordedDefaultApplication(kType)) << "nothing recorded";
  write(config / "mimeapps.list", "[Default Applications]\nx-scheme-handler/zarvo=\n");
  EXPECT_FALSE(recordedDefaultApplication(kType)) << "an empty value records nothing";
  // Removed so that the loop starts with no list at all and adds each file itself.
  fs::remove(config / "mimeapps.list");
  int index = 0;
  // The files pile up: "app0.desktop" stands alone at first, and by "app7.desktop" all eight lists
  // exist and the newest must win over the seven before it. The index gives each list its own
  // name, so a wrong winner can be told from the failure.
  for (const fs::path& list : lists) {
    SCOPED_TRACE(list.string());
    const std::string application = "app" + std::to_string(index++) + ".desktop";
    record(list, application);
    std::optional<RecordedDefault> found = recordedDefaultApplication(kType);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->application, application);
    EXPECT_EQ(found->list, list);
  }
  // The per-desktop lists now exist in the same directory and come first in the lookup, but the
  // user's own list is still the plain one.
  EXPECT_EQ(userMimeAppsList(), config / "mimeapps.list");
  environment.set("XDG_CONFIG_HOME", "relative");
  environment.set("HOME", root.path().string());
  EXPECT_EQ(userMimeAppsList(), root.path() / ".config" / "mimeapps.list") << "a relative one is ignored";
  // XDG_CONFIG_HOME is still "relative" here, so with HOME gone neither source gives a directory
  // and the result is none.
  environment.set("HOME", std::nullopt);
  EXPECT_EQ(userMimeAppsList(), std::nullopt);
}

}  // namespace
}  // namespace zarvo
