// The installed zarvo-share at its edge, driven as a hostile user would: input that is
// refused before anything is shared, input that only the share shows to be bad, inputs
// that never end or never come, a closed or full output, an opener that prints, lists
// its descriptors or hangs, and the modes of what a share writes. Each case is made for
// real (a FIFO, /proc, ulimit, a symlink, a deleted working directory, a closed pipe)
// and must end with its documented exit status, never by a signal, with one line
// naming the item; a refused share writes nothing at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_descriptor.h"
#include "base/stored_copy_holds.h"
#include "handoff_format/hand_off_link.h"
#include "handoff_format/share_files.h"
#include "testing/command_runner.h"
#include "testing/file_fixtures.h"
#include "testing/held_lock.h"
#include "testing/other_user.h"
#include "testing/stalled_file_system.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::binaryBytes;
using testing::CommandResult;
using testing::modeOf;
using testing::readFile;

std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class EdgeTest : public ::testing::Test {
 protected:
  EdgeTest() {
    fs::create_directories(work);
    std::ofstream(work / "opener") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << (work / "opened.log").string()
                                   << "'\n";
    fs::permissions(work / "opener", fs::perms::owner_all);
    std::ofstream(work / "note.txt") << "a note";
    std::ofstream(work / "not-utf8.txt") << "caf\xe9";
  }

  // Runs the installed command from `work` through sh, after `setUp` (shell commands:
  // ulimit, a redirection, a FIFO's writer), with the recording opener unless the
  // arguments name another.
  // `guard` bounds a run that would not end by itself.
  CommandResult share(const std::string& setUp, std::vector<std::string> arguments, std::string standardInput = "",
                      std::chrono::milliseconds guard = std::chrono::seconds(60)) {
    // The cd stands alone, so that a set-up that runs in the background (`(...) &`) does
    // not take it along: `cd && (...) &` would leave the command in the test's directory.
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" || exit 99; " + setUp + " exec \"$@\"", work.string(),
                                  testing::installedCommand()};
    bool ownOpener = std::find(arguments.begin(), arguments.end(), "--opener") != arguments.end();
    if (!ownOpener) argv.insert(argv.end(), {"--opener", (work / "opener").string()});
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return testing::runCommand(argv, {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}},
                                      .standardInput = std::move(standardInput),
                                      .timeout = guard});
  }

  // A FIFO in `work` that can take nothing more: full, and held open by the reader
  // returned, which never reads (invalid when it could not be made).
  FileDescriptor fullFIFO(const char* name) const {
    if (::mkfifo((work / name).c_str(), 0600) != 0) return FileDescriptor();
    FileDescriptor reader(::open((work / name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    FileDescriptor writer(::open((work / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!writer.valid()) return FileDescriptor();
    const std::string block(4096, 'x');
    while (::write(writer.get(), block.data(), block.size()) > 0) {
    }
    return reader;
  }

  std::vector<std::string> openedLinks() const {
    std::vector<std::string> links;
    std::ifstream log(work / "opened.log");
    for (std::string line; std::getline(log, line);) links.push_back(line);
    return links;
  }

  json openedManifest() const {
    std::vector<std::string> links = openedLinks();
    EXPECT_EQ(links.size(), 1u);
    if (links.empty()) return nullptr;
    return json::parse(readFile(manifestPathOfHandOffLink(links.back()).value_or("")));
  }

  testing::TemporaryDataHome home;
  fs::path work = home.dataHome() / "work";
};

// The name of each directory of a deep tree, and how many: together longer than a path
// the kernel takes (PATH_MAX), each one a name it does.
const std::string kDeepPart(120, 'p');

// Makes `depth` nested directories below `top` and a file "f" in the last one, one
// directory at a time (no path the kernel takes names it); returns its path from `top`.
std::string makeDeepFile(const fs::path& top, int depth) {
  std::string path;
  int directory = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && directory >= 0; ++i) {
    ::mkdirat(directory, kDeepPart.c_str(), 0700);
    int next = ::openat(directory, kDeepPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(directory);
    directory = next;
    path += kDeepPart + "/";
  }
  if (directory >= 0) {
    ::close(::openat(directory, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ::close(directory);
  }
  return path + "f";
}

// Removes what `makeDeepFile` made, which no path names whole either.
void removeDeepFile(const fs::path& top, int depth) {
  std::vector<int> directories{::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  for (int i = 0; i < depth && directories.back() >= 0; ++i) {
    directories.push_back(::openat(directories.back(), kDeepPart.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (directories.back() >= 0) ::unlinkat(directories.back(), "f", 0);
  for (std::size_t i = directories.size() - 1; i > 0; --i) {
    if (directories[i] >= 0) ::close(directories[i]);
    if (directories[i - 1] >= 0) ::unlinkat(directories[i - 1], kDeepPart.c_str(), AT_REMOVEDIR);
  }
  if (directories.front() >= 0) ::close(directories.front());
}

struct RefusedCase {
  const char* name;
  std::string setUp;
  std::vector<std::string> arguments;
  std::string mentions;  // What the one line must say.
};

// What the command refuses is refused whole, with one line and nothing written: shown
// here for what only a real kernel makes (a FIFO, a deleted working directory, /proc,
// links, a path too long, closed descriptors, streams under two names) and for what the
// command checks beyond the plan (the report, the opener); every other refusal of the
// plan is in share_plan_test.cpp.
TEST_F(EdgeTest, WhatCanBeCheckedBeforeTheShareIsRefusedAndNothingIsWritten) {
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("note.txt", (work / "report-link").c_str()), 0);
  // A file whose path is longer than the kernel takes, made and removed a directory at a
  // time, relative to the one before.
  const std::string deep = makeDeepFile(work, 40);
  struct RemoveDeep {
    fs::path top;
    ~RemoveDeep() { removeDeepFile(top, 40); }
  } removeDeep{work};
  // This test's own process, which is another one to the command.
  const std::string ownRoot = "/proc/" + std::to_string(::getpid()) + "/root";
  const RefusedCase cases[] = {
      {"a type that is not UTF-8", "", {"--json", "--report", "r.json", "--data", "\xff=note.txt"}, "\\xff=note.txt"},
      {"a working directory that is gone", "mkdir gone && cd gone && rmdir ../gone &&", {"."}, "working directory"},
      {"a relative --file in a gone directory",
       "mkdir gone && cd gone && rmdir ../gone &&",
       {"--file", "x"},
       "--file x"},
      {"--data from a closed standard input", "exec 0<&- &&", {"--data", "public.png=-"}, "standard input is closed"},
      {"standard input twice", "", {"--data", "a=-", "--data", "b=-"}, "only once"},
      {"standard input under two names",
       "",
       {"--data", "a=-", "--data", "b=/dev/stdin"},
       "the same stream as --data a=-"},
      {"standard input under a third name",
       "",
       {"--data", "a=/proc/self/fd/0", "--data", "b=/dev/stdin"},
       "the same stream as --data a=/proc/self/fd/0"},
      {"one FIFO twice", "", {"--data", "a=fifo", "--data", "b=fifo"}, "the same stream as --data a=fifo"},
      {"a report that is a shared --data file",
       "",
       {"--report", "note.txt", "--data", "public.png=note.txt"},
       "is shared by --data"},
      {"a report that is a shared file", "", {"--report", "report-link", "note.txt"}, "is shared by note.txt"},
      {"a report FIFO that nobody reads", "", {"--report", "fifo", "x"}, "nobody reads"},
      {"an empty report given with \"=\"", "", {"--report=", "note.txt"}, "--report \"\""},
      {"a symbolic link loop, no text", "ln -s loop loop &&", {"loop"}, "Too many levels of symbolic links"},
      // What stands at a bare ITEM's name is a file, shareable or not, never a text.
      {"a dangling symbolic link, no text", "ln -sf missing dangling &&", {"dangling"}, "No such file"},
      {"a file whose path the kernel cannot take, no text", "", {deep}, "File name too long"},
      {"a dangling link listed after --files",
       "ln -sf missing dangling &&",
       {"--files", "--", "dangling"},
       "No such file"},
      {"a path through this process's /proc", "", {"--file", "/proc/self/cwd/note.txt"}, "names /proc/self,"},
      // However the way reaches a process's own view, through a link of the user's or by
      // a process's number.
      {"a link of the user's to /proc/self/cwd",
       "ln -s /proc/self/cwd here &&",
       {"--file", "here/note.txt"},
       "--file here/note.txt: leads through /proc/self, a process's own view"},
      {"a link of the user's to /proc",
       "ln -s /proc p &&",
       {"p/thread-self/cwd/note.txt"},
       "p/thread-self/cwd/note.txt: leads through /proc/thread-self,"},
      {"a link of the user's to /dev/stdin",
       "ln -s /dev/stdin in &&",
       {"--file", "in"},
       "--file in: leads through /proc/self,"},
      {"a file URL through a link to /dev/fd",
       "ln -s /dev/fd fds &&",
       {"--url", "file://" + (work / "fds/0").string()},
       "leads through /proc/self,"},
      {"another process's working directory",
       "",
       {"--file", ownRoot + (work / "note.txt").string()},
       "leads through " + ownRoot.substr(0, ownRoot.rfind('/')) + ","},
      {"an opener that is missing",
       "",
       {"--opener", "./missing-opener"},
       "--opener ./missing-opener: is not a program"},
      {"an opener that is not executable", "", {"--opener", "./note.txt"}, "--opener ./note.txt: is not a program"},
      {"an opener that is a directory", "", {"--opener", "/tmp"}, "--opener /tmp: is not a program"},
      {"an opener not on PATH", "", {"--opener", "zarvo-no-such-opener"}, "--opener zarvo-no-such-opener"},
      {"a report where /proc takes no file",
       "",
       {"--report", "/proc/zarvo-report.json"},
       "--report /proc/zarvo-report.json"},
      {"a scenario beside an item", "", {"--scenario", "note.txt", "also an item"}, "--scenario"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("a good item");
    CommandResult result = share(c.setUp, arguments);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 2) << result.standardError;
    EXPECT_NE(result.standardError.find(c.mentions), std::string::npos) << result.standardError;
    EXPECT_EQ(lines(result.standardError), 1u) << result.standardError;
    EXPECT_TRUE(result.standardOutput.empty()) << result.standardOutput;
    EXPECT_FALSE(fs::exists(work / "r.json")) << "no report is written";
  }
  EXPECT_EQ(readFile(work / "note.txt"), "a note") << "a report never overwrites what is shared";
  EXPECT_FALSE(fs::exists(home.shareDirectory())) << "refused input writes nothing";
  EXPECT_TRUE(openedLinks().empty());
}

// A name that no file can have is no file: a text with a part longer than a file name,
// a link longer than a path, are a text and a link, whatever their length.
TEST_F(EdgeTest, ALongTextAndALongLinkAreATextAndALink) {
  const std::string text(300, 't');
  std::string link = "https://example.com";
  while (link.size() < 5000) link += "/segment";
  fs::remove(work / "opened.log");
  CommandResult result = share("", {text, link});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest = openedManifest();
  EXPECT_EQ(manifest["text"], json({text}));
  EXPECT_EQ(manifest["urls"], json({link}));
}

struct LossCase {
  const char* name;
  std::string setUp;
  std::vector<std::string> arguments;
  int status;
  const char* lost;    // The argument named as having given nothing.
  const char* reason;  // What the line says of it.
};

TEST_F(EdgeTest, WhatOnlyTheShareShowsIsNamedAndTheStatusSaysSo) {
  std::ofstream(work / "big.bin") << std::string(300000, 'b');
  std::ofstream(work / "foo.url") << "foo";
  std::ofstream(work / "relative.url") << "file:relative";
  std::ofstream(work / "latin1.url") << "file:///tmp/caf%E9";
  std::ofstream(work / "web.url") << "https://example.com/etc/passwd";
  std::ofstream(work / "sftp.url") << "sftp://host/home/u/.ssh/id_rsa";
  std::ofstream(work / "otherhost.url") << "file://otherhost/etc/passwd";
  std::ofstream(work / "port.url") << "file://localhost:8080/etc/passwd";
  std::ofstream(work / "odd16.txt", std::ios::binary) << std::string("\xFE\xFF\x00h\x00", 5);
  std::ofstream(work / "high16.txt", std::ios::binary) << std::string("\x00h\xD8\x3D\x00i", 6);
  std::ofstream(work / "high16le.txt", std::ios::binary) << std::string("h\x00\x3D\xD8i\x00", 6);
  std::ofstream(work / "low16.txt", std::ios::binary) << std::string("\xFF\xFEh\x00\x00\xDE", 6);
  const LossCase cases[] = {
      {"text bytes that are not UTF-8, beside a note",
       "",
       {"--data", "public.plain-text=not-utf8.txt", "a note"},
       4,
       "--data public.plain-text=not-utf8.txt",
       "not valid UTF-8"},
      {"text bytes that are not UTF-8, alone",
       "",
       {"--data", "public.plain-text=not-utf8.txt"},
       1,
       "--data public.plain-text=not-utf8.txt",
       "not valid UTF-8"},
      {"text bytes that are not UTF-8, the item's text shared instead",
       "",
       {"--content-text", "instead", "--data", "public.plain-text=not-utf8.txt"},
       4,
       "--data public.plain-text=not-utf8.txt",
       "not valid UTF-8"},
      {"a link without a scheme",
       "",
       {"--data", "public.url=foo.url", "a note"},
       4,
       "--data public.url=foo.url",
       "not a URL with a scheme"},
      {"a relative file URL",
       "",
       {"--data", "public.file-url=relative.url", "a note"},
       4,
       "--data public.file-url=relative.url",
       "absolute path"},
      {"a file URL whose path is not UTF-8",
       "",
       {"--data", "public.file-url=latin1.url", "a note"},
       4,
       "--data public.file-url=latin1.url",
       "in UTF-8"},
      {"a link whose file URL path is not UTF-8",
       "",
       {"--data", "public.url=latin1.url", "a note"},
       4,
       "--data public.url=latin1.url",
       "in UTF-8"},
      // A URL that is not a file of this machine never reaches the extension as a file.
      {"a web URL under the file-URL type",
       "",
       {"--data", "public.file-url=web.url", "a note"},
       4,
       "--data public.file-url=web.url",
       "https://example.com/etc/passwd, which is not a file URL"},
      {"an sftp URL under the file-URL type",
       "",
       {"--data", "public.file-url=sftp.url", "a note"},
       4,
       "--data public.file-url=sftp.url",
       "which is not a file URL"},
      {"another machine's file URL under the URL type",
       "",
       {"--data", "public.url=otherhost.url", "a note"},
       4,
       "--data public.url=otherhost.url",
       "names another machine (otherhost)"},
      {"another machine's file URL under the file-URL type",
       "",
       {"--data", "public.file-url=otherhost.url", "a note"},
       4,
       "--data public.file-url=otherhost.url",
       "names another machine (otherhost)"},
      {"a file URL with a port under the file-URL type",
       "",
       {"--data", "public.file-url=port.url", "a note"},
       4,
       "--data public.file-url=port.url",
       "a user or a port"},
      {"another machine's file URL alone",
       "",
       {"--data", "public.url=otherhost.url"},
       1,
       "--data public.url=otherhost.url",
       "names another machine"},
      {"a store cut short by the file size limit",
       "ulimit -f 64 &&",
       {"--data", "public.png=big.bin", "a note"},
       4,
       "--data public.png=big.bin",
       "File too large"},
      {"a device that never ends",
       "",
       {"--stream-limit", "1M", "--data", "public.png=/dev/zero", "a note"},
       4,
       "--data public.png=/dev/zero",
       "more than 1 MiB"},
      {"an endless text",
       "",
       {"--data", "public.plain-text=/dev/zero", "a note"},
       4,
       "--data public.plain-text=/dev/zero",
       "128 MiB"},
      // UTF-16 that the host cannot make a text of gives nothing, as bytes that are no
      // UTF-8 under a UTF-8 text type do.
      {"UTF-16 of an odd length",
       "",
       {"--data", "public.utf16-plain-text=odd16.txt", "a note"},
       4,
       "--data public.utf16-plain-text=odd16.txt",
       "its bytes are not valid UTF-16 text: they are an odd number (5)"},
      {"UTF-16 of an odd length, alone",
       "",
       {"--data", "public.utf16-plain-text=odd16.txt"},
       1,
       "--data public.utf16-plain-text=odd16.txt",
       "not valid UTF-16 text"},
      {"UTF-16 with a lone high surrogate",
       "",
       {"--data", "public.utf16-plain-text=high16le.txt", "a note"},
       4,
       "--data public.utf16-plain-text=high16le.txt",
       "its bytes are not valid UTF-16 text: the high surrogate D83D at offset 2 has no low surrogate after it (read as "
       "little-endian: there is no byte-order mark)"},
      {"UTF-16 with a lone low surrogate",
       "",
       {"--data", "public.utf16-plain-text=low16.txt", "a note"},
       4,
       "--data public.utf16-plain-text=low16.txt",
       "its bytes are not valid UTF-16 text: the low surrogate DE00 at offset 4 follows no high surrogate (read as "
       "little-endian, as its byte-order mark says)"},
      {"external UTF-16 with a lone high surrogate",
       "",
       {"--data", "public.utf16-external-plain-text=high16.txt", "a note"},
       4,
       "--data public.utf16-external-plain-text=high16.txt",
       "the high surrogate D83D at offset 2 has no low surrogate after it (read as big-endian: there is no byte-order "
       "mark)"},
      // 90 MiB read fit into what texts may take, but not beside their 45 MiB of UTF-8.
      {"UTF-16 whose text passes what texts may take",
       "truncate -s 90M zeros16.txt &&",
       {"--data", "public.utf16-plain-text=zeros16.txt", "a note"},
       4,
       "--data public.utf16-plain-text=zeros16.txt",
       "its text in UTF-8 (47185920 bytes) is more than is left of the 128 MiB that texts and links may take in all"},
  };
  for (const LossCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "opened.log");
    CommandResult result = share(c.setUp, c.arguments);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardOutput << result.standardError;
    std::string line = std::string(c.lost) + " gave nothing: ";
    std::size_t at = result.standardError.find(line);
    ASSERT_NE(at, std::string::npos) << result.standardError;
    EXPECT_NE(result.standardError.find(c.reason, at), std::string::npos) << result.standardError;
    // One line for the loss, and for a share left with nothing the failure's own.
    EXPECT_EQ(lines(result.standardError), c.status == 1 ? 2u : 1u) << result.standardError;
    if (c.status == 1) {
      EXPECT_NE(result.standardError.find("Nothing was handed off: no attachment gave anything"), std::string::npos)
          << result.standardError;
    }
    if (c.status == 4) {
      EXPECT_NE(result.standardOutput.find("not all that was shared"), std::string::npos) << result.standardOutput;
      EXPECT_EQ(openedLinks().size(), 1u);
    } else {
      EXPECT_TRUE(openedLinks().empty());
    }
  }
}

// Bytes under the UTF-16 text types are handed off as the text they spell, in UTF-8:
// read in the order a byte-order mark says, without one in the machine's order under
// public.utf16-plain-text (little-endian here) and big-endian under
// public.utf16-external-plain-text (never as if they were UTF-8, which UTF-16 of ASCII
// is, with a NUL after each letter), from a file read inside the request and from
// standard input read on the host's threads.
TEST_F(EdgeTest, UTF16TextsAreHandedOffAsTheTextTheySpellInUTF8) {
  struct Case {
    const char* name;
    const char* type;
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"little-endian with its mark", "public.utf16-plain-text", std::string("\xFF\xFEh\x00i\x00", 6), "hi"},
      {"big-endian with its mark", "public.utf16-plain-text", std::string("\xFE\xFF\x00h\x00i", 6), "hi"},
      {"little-endian without a mark, the machine's order", "public.utf16-plain-text", std::string("h\x00i\x00", 4),
       "hi"},
      {"what iconv makes of UTF-16LE", "public.utf16-plain-text",
       std::string("h\x00"
                   "e\x00"
                   "l\x00"
                   "l\x00"
                   "o\x00",
                   10),
       "hello"},
      {"big-endian without a mark, read in the machine's order", "public.utf16-plain-text",
       std::string("\x00h\x00i", 4), "\xE6\xA0\x80\xE6\xA4\x80"},
      {"external", "public.utf16-external-plain-text", std::string("\x00h\x00i", 4), "hi"},
      {"external little-endian without a mark, read as big-endian", "public.utf16-external-plain-text",
       std::string("h\x00i\x00", 4), "\xE6\xA0\x80\xE6\xA4\x80"},
      {"external with a little-endian mark", "public.utf16-external-plain-text", std::string("\xFF\xFEh\x00", 4), "h"},
      {"external with a big-endian mark", "public.utf16-external-plain-text", std::string("\xFE\xFF\x00h", 4), "h"},
      {"a character beyond the BMP, a surrogate pair", "public.utf16-plain-text",
       std::string("a\x00\x3D\xD8\x00\xDE"
                   "b\x00",
                   8),
       "a\xF0\x9F\x98\x80"
       "b"},
      {"characters of two and three bytes in UTF-8", "public.utf16-plain-text",
       std::string("\xE9\x00\xAC\x20\xFF\xFE", 6), "\xC3\xA9\xE2\x82\xAC\xEF\xBB\xBF"},
      {"a NUL, which is a character", "public.utf16-plain-text", std::string("\x00\x00", 2), std::string(1, '\0')},
      {"empty", "public.utf16-plain-text", "", ""},
      {"a mark alone", "public.utf16-plain-text", "\xFF\xFE", ""},
  };
  for (const Case& c : cases) {
    for (bool fromStandardInput : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (fromStandardInput ? ", from standard input" : ", from a file"));
      std::ofstream(work / "utf16.txt", std::ios::binary) << c.bytes;
      fs::remove(work / "opened.log");
      std::string argument = std::string(c.type) + "=" + (fromStandardInput ? "-" : "utf16.txt");
      CommandResult result = share("", {"--data", argument}, fromStandardInput ? c.bytes : "");
      ASSERT_EQ(result.exitStatus, 0) << result.standardOutput << result.standardError;
      EXPECT_TRUE(result.standardError.empty()) << result.standardError;
      EXPECT_NE(result.standardOutput.find("Handed off 0 files, 1 text and 0 links"), std::string::npos)
          << result.standardOutput;
      EXPECT_EQ(openedManifest()["text"], json({c.text}));
    }
  }
}

// Once the link is out, the manifest and its copies are the receiver's, which may take
// them away at once: what the command tells was settled before.
TEST_F(EdgeTest, WhatIsToldComesFromWhatTheExtensionWroteNotFromWhatTheReceiverLeft) {
  const std::string receiver = (fs::path(testing::installedCommand()).parent_path() / "zarvo-receive").string();
  std::ofstream(work / "consumer") << "#!/bin/sh\nexec '" << receiver << "' --consume \"$1\" >/dev/null\n";
  std::ofstream(work / "remover") << "#!/bin/sh\nrm -rf '" << home.shareDirectory().string() << "'\n";
  for (const char* handler : {"consumer", "remover"}) fs::permissions(work / handler, fs::perms::owner_all);
  struct Case {
    const char* name;
    const char* handler;
    std::vector<std::string> arguments;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {"a whole share that the handler consumes",
       "consumer",
       {"a note", "--data", "public.png=note.txt"},
       0,
       "Handed off 1 file, 1 text and 0 links"},
      {"a share with a loss that the handler consumes",
       "consumer",
       {"a note", "--data", "public.plain-text=not-utf8.txt"},
       4,
       "not valid UTF-8"},
      {"a share with a loss whose directory the handler removes",
       "remover",
       {"--data", "public.plain-text=not-utf8.txt", "a note", "https://example.com/"},
       4,
       "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments{"--opener", (work / c.handler).string()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    CommandResult result = share("", arguments);
    EXPECT_EQ(result.exitStatus, c.status) << result.standardOutput << result.standardError;
    EXPECT_NE((result.standardOutput + result.standardError).find(c.says), std::string::npos)
        << result.standardOutput << result.standardError;
    if (c.status == 4) {
      EXPECT_NE(result.standardOutput.find("not all that was shared"), std::string::npos) << result.standardOutput;
    }
    EXPECT_TRUE(!fs::exists(home.shareDirectory()) || home.shareDirectoryEntries().empty()) << "the handler took it";
  }
}

// While a sweep holds the share directory (its exclusive lock), a share waits for it,
// but never past its time-out (3, at once), and otherwise a few seconds, after which it
// says that the directory is being swept (1); nothing is handed off either way.
TEST_F(EdgeTest, AShareWaitsForASweepNoLongerThanItsTimeOut) {
  struct Case {
    const char* timeout;
    int exitStatus;
    const char* told;
    std::chrono::seconds within;
  };
  const Case cases[] = {
      {"0.5", 3, "did not finish within 0.5 s", std::chrono::seconds(3)},
      {"20", 1, "is being swept (zarvo-receive --sweep)", std::chrono::seconds(15)},
  };
  fs::create_directories(home.shareDirectory());
  fs::permissions(home.shareDirectory(), fs::perms::owner_all);
  testing::HeldLock sweep(home.shareDirectory(), testing::HeldLock::Kind::exclusive);
  ASSERT_TRUE(sweep.held());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    const auto started = std::chrono::steady_clock::now();
    CommandResult result = share("", {"--timeout", c.timeout, "--text", "hi"});
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    EXPECT_NE(result.standardError.find(c.told), std::string::npos) << result.standardError;
    EXPECT_TRUE(openedLinks().empty());
    EXPECT_TRUE(home.shareDirectoryEntries().empty());
  }
}

TEST_F(EdgeTest, AStoredCopyGoneBeforeTheHandOffIsALoss) {
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  // The second attachment waits on the FIFO until the first one's copy has been stored
  // and taken away; only then does the hand-off come.
  const std::string takeTheCopyThenWrite =
      "(while ! ls \"$D\"/*.png >/dev/null 2>&1; do sleep 0.02; done; rm \"$D\"/*.png; echo late > fifo) & ";
  CommandResult result = share("D='" + home.shareDirectory().string() + "'; " + takeTheCopyThenWrite,
                               {"--data", "public.png=note.txt", "--data", "public.plain-text=fifo"});
  EXPECT_EQ(result.exitStatus, 4) << result.standardOutput << result.standardError;
  EXPECT_NE(result.standardError.find("--data public.png=note.txt gave nothing: its stored copy "), std::string::npos)
      << result.standardError;
  EXPECT_NE(result.standardError.find("was gone before the hand-off"), std::string::npos) << result.standardError;
}

// While a consume or a sweep decides which stored copies go (it holds the decision of
// the share directory's lock file), a share of one of them waits for it, but never past
// its time-out (3), and otherwise a few seconds, after which the copy is refused (2),
// named, with nothing written; once the decision is let go, the copy is shared.
TEST_F(EdgeTest, AShareOfAStoredCopyWaitsForADecisionNoLongerThanItsTimeOut) {
  struct Case {
    const char* timeout;
    int exitStatus;
    const char* told;
  };
  const Case cases[] = {
      {"0.5", 3, "did not finish within 0.5 s"},
      {"20", 2, "which a consume or a sweep held past the time it may wait"},
  };
  fs::create_directories(home.shareDirectory());
  fs::permissions(home.shareDirectory(), fs::perms::owner_all);
  const fs::path copy = home.shareDirectory() / newStoredFileName("txt");
  std::ofstream(copy) << "a copy";
  FileDescriptor directory(::open(home.shareDirectory().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::expected<StoredCopyHolds, Error> deciding = StoredCopyHolds::open(directory.get(), "the lock file");
  ASSERT_TRUE(deciding.has_value()) << deciding.error().message();
  ASSERT_TRUE(deciding->decide(StoredCopyHolds::Decision::exclusive, std::chrono::steady_clock::now()).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timeout);
    CommandResult result = share("", {"--timeout", c.timeout, "--file", copy.string()});
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    EXPECT_NE(result.standardError.find(c.told), std::string::npos) << result.standardError;
    EXPECT_TRUE(openedLinks().empty());
    EXPECT_EQ(home.shareDirectoryEntries(), std::set<std::string>{copy.filename().string()});
  }
  deciding->endDecision();
  CommandResult result = share("", {"--file", copy.string()});
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
}

// Files named as stored copies are shared whole under a low descriptor limit: thirty of
// them under a limit of 40 (those of a share directory are held with one descriptor,
// which zarvo_receive_test.cpp shows with both sides running).
TEST_F(EdgeTest, HoldingStoredCopiesLeavesTheShareItsDescriptors) {
  std::vector<std::string> arguments{"--opener", "/bin/true", "--files", "--"};
  for (int i = 0; i < 30; ++i) {
    const std::string name = newStoredFileName("txt");
    std::ofstream(work / name) << "copy " << i;
    arguments.push_back(name);
  }
  CommandResult result = share("ulimit -n 40 &&", arguments);
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest;
  for (const std::string& name : home.shareDirectoryEntries()) {
    if (name.starts_with("share-")) manifest = json::parse(readFile(home.shareDirectory() / name));
  }
  EXPECT_EQ(manifest["files"].size(), 30u);
}

TEST_F(EdgeTest, FewDescriptorsAreNoSilentLoss) {
#ifdef __SANITIZE_ADDRESS__
  // UndefinedBehaviorSanitizer's check of a dynamic type opens a pipe to probe memory,
  // and without descriptors it takes std::thread's own state for a wrong type.
  GTEST_SKIP() << "the sanitizers need descriptors of their own; the plain build runs this";
#endif
  std::vector<std::string> arguments;
  for (int i = 0; i < 40; ++i) {
    std::ofstream(work / ("item" + std::to_string(i))) << "item " << i;
    arguments.insert(arguments.end(), {"--data", "public.png=item" + std::to_string(i)});
  }
  // A shell cannot run a script under these limits, so the link goes to /bin/true and
  // the manifest is found in the share directory. From the fewest descriptors that let
  // the command start up to a few more: whatever runs out, nothing is lost unsaid.
  arguments.insert(arguments.begin(), {"--opener", "/bin/true"});
  for (int limit = 7; limit <= 12; ++limit) {
    SCOPED_TRACE("ulimit -n " + std::to_string(limit));
    fs::remove_all(home.shareDirectory());
    CommandResult result = share("ulimit -n " + std::to_string(limit) + " &&", arguments);
    EXPECT_EQ(result.signal, 0);
    std::size_t lost = 0;
    for (std::size_t at = 0; (at = result.standardError.find(" gave nothing: ", at)) != std::string::npos; ++at) ++lost;
    ASSERT_TRUE(result.exitStatus == 0 || result.exitStatus == 4 || result.exitStatus == 1) << result.standardError;
    json manifest;
    for (const std::string& name : home.shareDirectoryEntries()) {
      if (name.starts_with("share-")) manifest = json::parse(readFile(home.shareDirectory() / name));
    }
    if (result.exitStatus == 1) {
      // The manifest itself, or what the extension needs before it runs, found no
      // descriptor: nothing was handed off, and the reason was told.
      EXPECT_TRUE(manifest.is_null());
      EXPECT_TRUE(result.standardError.find("Nothing was handed off") != std::string::npos ||
                  result.standardError.find("Too many open files") != std::string::npos)
          << result.standardError;
      continue;
    }
    ASSERT_TRUE(manifest.is_object()) << result.standardOutput << result.standardError;
    EXPECT_EQ(manifest["files"].size() + lost, 40u)
        << "every attachment is handed off or named: " << result.standardError;
    EXPECT_EQ(result.exitStatus == 0, lost == 0);
  }
}

TEST_F(EdgeTest, InputThatNeverComesEndsAtTheTimeOutLeavingNothing) {
  ASSERT_EQ(::mkfifo((work / "fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string setUp;
    std::vector<std::string> arguments;
    bool storesSomething;  // What came before the time-out stays, as the extension removes nothing.
  };
  const Case cases[] = {
      {"a FIFO without a writer", "", {"--timeout", "1", "--data", "public.png=fifo"}, false},
      {"a scenario FIFO without a writer", "", {"--timeout", "1", "--scenario", "fifo"}, false},
      {"a standard input that trickles for ever",
       "(while echo x; do sleep 0.2; done 2>/dev/null) |",
       {"--timeout", "1", "--data", "public.png=-"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto started = std::chrono::steady_clock::now();
    CommandResult result = share(c.setUp, c.arguments);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 3) << result.standardError;
    EXPECT_NE(result.standardError.find("did not finish within 1 s"), std::string::npos) << result.standardError;
    EXPECT_EQ(lines(result.standardError), 1u) << result.standardError;
    EXPECT_NE(
        result.standardError.find(c.storesSomething ? "still reading --data public.png=-" : "nothing was handed off"),
        std::string::npos)
        << result.standardError;
    if (!c.storesSomething) {
      EXPECT_TRUE(home.shareDirectoryEntries().empty()) << "nothing is stored for input that never came";
    } else {
      // The partial copy is named, and is the one file in the share directory.
      std::set<std::string> entries = home.shareDirectoryEntries();
      ASSERT_EQ(entries.size(), 1u);
      EXPECT_NE(result.standardError.find("what was stored so far stays in " +
                                          (home.shareDirectory() / *entries.begin()).string()),
                std::string::npos)
          << result.standardError;
    }
  }
  EXPECT_TRUE(openedLinks().empty());
}

// A file on a file system whose server has stopped answering (NFS, SMB, sshfs over a
// dead link) is waited for no longer than the share may take: the time-out ends the
// share, and so does a signal to stop, for a file small enough to be delivered inside
// the request (at that limit) as for a larger one (one byte past it).
TEST_F(EdgeTest, AFileWhoseServerStoppedAnsweringEndsAtTheTimeOutOrASignal) {
  constexpr std::uint64_t kLargestInTheRequest = 1 << 20;
  struct Case {
    const char* name;
    std::uint64_t size;
    int signal;  // Sent once the read waits; none: the time-out ends the share.
  };
  const Case cases[] = {
      {"at the limit, the time-out", kLargestInTheRequest, 0},
      {"one byte past it, the time-out", kLargestInTheRequest + 1, 0},
      {"at the limit, SIGTERM", kLargestInTheRequest, SIGTERM},
      {"one byte past it, SIGTERM", kLargestInTheRequest + 1, SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mounted = work / "mounted";
    fs::create_directories(mounted);
    std::string why;
    std::unique_ptr<testing::StalledFileSystem> stalled = testing::StalledFileSystem::mount(mounted, c.size, why);
    if (!stalled) GTEST_SKIP() << "no FUSE file system can be mounted here: " << why;
    fs::remove(work / "command.pid");
    // Started from a thread made after the mount, so that it sees the mount.
    std::future<CommandResult> running = std::async(std::launch::async, [&] {
      return share("echo $$ > command.pid;",
                   {"--timeout", c.signal != 0 ? "60" : "1", "--data", "public.data=" + stalled->file().string()}, "",
                   std::chrono::seconds(20));
    });
    EXPECT_TRUE(stalled->waitForRead(std::chrono::seconds(20))) << "the share never read the file";
    if (c.signal != 0) {
      pid_t command = 0;
      std::ifstream(work / "command.pid") >> command;
      EXPECT_GT(command, 0);
      if (command > 0) ::kill(command, c.signal);
    }
    CommandResult result = running.get();
    if (c.signal != 0) {
      EXPECT_EQ(result.signal, c.signal) << result.standardError;
    } else {
      EXPECT_EQ(result.signal, 0) << "the time-out did not end the share";
      EXPECT_EQ(result.exitStatus, 3) << result.standardError;
      EXPECT_NE(result.standardError.find("did not finish within 1 s"), std::string::npos) << result.standardError;
    }
  }
  EXPECT_TRUE(openedLinks().empty());
}

// An opener, or what it left running, stuck inside a write to its output (from a
// mapping of a file whose server stopped answering, so the bytes never come) holds the
// output's file for as long as the write lasts: the command never waits on that file.
// An opener stuck so is ended at the time-out (3), whether what it printed before lies
// within twice the captured limit or past it; one that left such a writer behind and
// exited 0 has handed off (0), at once.
TEST_F(EdgeTest, AnOpenerStuckInAWriteToItsOutputKeepsNoOneWaiting) {
  struct Case {
    const char* name;
    std::size_t printedFirst;
    bool leftBehind;  // The stuck writer is a child that the opener leaves running.
    int exitStatus;
  };
  const Case cases[] = {
      {"the opener, within twice the limit", 4096, false, 3},
      {"the opener, past twice the limit", 200 * 1024, false, 3},
      {"a child it left, within twice the limit", 4096, true, 0},
      {"a child it left, past twice the limit", 200 * 1024, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path mounted = work / "mounted";
    fs::create_directories(mounted);
    std::string why;
    std::unique_ptr<testing::StalledFileSystem> stalled = testing::StalledFileSystem::mount(mounted, 1 << 20, why);
    if (!stalled) GTEST_SKIP() << "no FUSE file system can be mounted here: " << why;
    std::ofstream(work / "stuck-writer") << "#!/usr/bin/env python3\n"
                                            "import ctypes, mmap, os\n"
                                            "try: os.write(1, b'x' * "
                                         << c.printedFirst
                                         << ")\n"
                                            "except OSError: pass\n"
                                            // At the sealed end of its output, a write is refused
                                            // before its buffer is read on kernels that look at the
                                            // seals first (6.18 does): one that begins on the last
                                            // byte reads the stalled mapping on every kernel.
                                            "try:\n"
                                            "  if os.lseek(1, 0, os.SEEK_CUR) >= os.fstat(1).st_size:\n"
                                            "    os.lseek(1, -1, os.SEEK_END)\n"
                                            "except OSError: pass\n"
                                            "m = mmap.mmap(os.open('"
                                         << stalled->file().string()
                                         << "', os.O_RDONLY), 4096, access=mmap.ACCESS_COPY)\n"
                                            "source = ctypes.addressof(ctypes.c_char.from_buffer(m))\n"
                                            "ctypes.CDLL(None).write(1, ctypes.c_void_p(source), 4096)\n";
    std::ofstream(work / "leaving-opener") << "#!/bin/sh\n\"" << (work / "stuck-writer").string() << "\" &\nexit 0\n";
    fs::permissions(work / "stuck-writer", fs::perms::owner_all);
    fs::permissions(work / "leaving-opener", fs::perms::owner_all);
    const fs::path opener = work / (c.leftBehind ? "leaving-opener" : "stuck-writer");
    const auto started = std::chrono::steady_clock::now();
    // Started from a thread made after the mount, so that it sees the mount.
    CommandResult result = std::async(std::launch::async, [&] {
                             return share("", {"--timeout", "1", "--opener", opener.string(), "--text", "hi"}, "",
                                          std::chrono::seconds(20));
                           }).get();
    EXPECT_EQ(result.exitStatus, c.exitStatus) << result.standardError;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10))
        << "the command waited on the writer";
    // Unmounted as the case ends: the stuck write fails, and its writer ends.
  }
}

TEST_F(EdgeTest, StoredBytesEqualTheInputFromAFileAPipeAndStandardInput) {
  for (std::size_t length : {std::size_t{0}, std::size_t{1}, std::size_t{65537}, std::size_t{5} << 20}) {
    std::ofstream(work / "input.bin", std::ios::binary) << binaryBytes(length);
    struct Case {
      const char* name;
      std::string setUp;
      std::string path;
    };
    const Case cases[] = {
        {"a file", "", "input.bin"},
        {"standard input from a file", "exec <input.bin &&", "-"},
        {"standard input from a pipe", "cat input.bin |", "-"},
        {"a FIFO", "rm -f fifo && mkfifo fifo && (cat input.bin > fifo &) &&", "fifo"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(length) + " bytes");
      fs::remove(work / "opened.log");
      CommandResult result = share(c.setUp, {"--data", "com.example.raw=" + c.path});
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
      std::string stored = readFile(openedManifest()["files"][0].get<std::string>());
      EXPECT_EQ(stored.size(), length);
      EXPECT_TRUE(stored == binaryBytes(length));
    }
  }
}

// Standard input of unknown size, a pipe (spliced) or a socket (read), is stored whole
// at exactly the stream limit, and one byte more is a loss named with its partial copy.
TEST_F(EdgeTest, AStreamLongerThanTheStreamLimitIsALossNamedWithItsPartialCopy) {
  if (!testing::onPath("python3")) GTEST_SKIP() << "python3 is not installed";
  std::ofstream(work / "input.bin", std::ios::binary) << binaryBytes(5000);
  // Runs the command with a socket of a socket pair on its standard input, a child
  // writing the file into the other end.
  std::ofstream(work / "through-a-socket.py") << "import os, socket, sys\n"
                                                 "mine, theirs = socket.socketpair()\n"
                                                 "if os.fork() == 0:\n"
                                                 "    theirs.close()\n"
                                                 "    mine.sendall(open(sys.argv[1], 'rb').read())\n"
                                                 "    os._exit(0)\n"
                                                 "mine.close()\n"
                                                 "os.dup2(theirs.fileno(), 0)\n"
                                                 "os.execv(sys.argv[2], sys.argv[2:])\n";
  struct Feed {
    const char* name;
    const char* setUp;
  };
  const Feed feeds[] = {{"a pipe", "cat input.bin |"},
                        {"a socket", "exec python3 through-a-socket.py input.bin \"$@\";"}};
  for (const Feed& feed : feeds) {
    for (const char* limit : {"5000", "4999"}) {
      SCOPED_TRACE(std::string(feed.name) + ", a limit of " + limit);
      fs::remove(work / "opened.log");
      CommandResult result = share(feed.setUp, {"--stream-limit", limit, "--data", "com.example.raw=-", "a note"});
      bool fits = std::string(limit) == "5000";
      EXPECT_EQ(result.exitStatus, fits ? 0 : 4) << result.standardError;
      if (fits) {
        json manifest = openedManifest();
        ASSERT_EQ(manifest["files"].size(), 1u);
        EXPECT_EQ(readFile(manifest["files"][0].get<std::string>()), binaryBytes(5000));
        continue;
      }
      EXPECT_NE(result.standardError.find("--data com.example.raw=- gave nothing: standard input: yields more than "
                                          "4999 bytes"),
                std::string::npos)
          << result.standardError;
      EXPECT_NE(result.standardError.find(home.shareDirectory().string()), std::string::npos) << "the partial copy";
    }
  }
}

TEST_F(EdgeTest, FilesWhoseSizeSaysNothingAreSharedWhole) {
  CommandResult result = share("", {"--data", "public.plain-text=/proc/version", "--data", "public.png=/proc/version"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json manifest = openedManifest();
  std::string version = readFile("/proc/version");
  EXPECT_EQ(manifest["text"], json({version}));
  ASSERT_EQ(manifest["files"].size(), 1u);
  EXPECT_EQ(readFile(manifest["files"][0].get<std::string>()), version);
}

TEST_F(EdgeTest, AFileIsNamedByThePathTheKernelFoundNeverNormalisedAcrossALink) {
  fs::create_directories(work / "elsewhere" / "inner");
  std::ofstream(work / "elsewhere" / "report.txt") << "the one checked";
  std::ofstream(work / "report.txt") << "a different file";
  fs::create_directory_symlink(work / "elsewhere" / "inner", work / "sl");
  CommandResult result = share("", {"--file", "sl/../report.txt", "sl/../report.txt", "./note.txt"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  json files = openedManifest()["files"];
  ASSERT_EQ(files.size(), 3u);
  for (int i = 0; i < 2; ++i) {
    std::string path = files[i].get<std::string>();
    EXPECT_EQ(path, (work / "sl/../report.txt").string());
    EXPECT_EQ(readFile(path), "the one checked");
  }
  EXPECT_EQ(files[2], (work / "note.txt").string());
}

TEST_F(EdgeTest, AnOutputThatCannotBeWrittenAfterTheHandOffIsFourNeverASignal) {
  struct Case {
    const char* name;
    std::string setUp;
    std::vector<std::string> arguments;
    const char* says;
  };
  const Case cases[] = {
      {"a report on a full device", "", {"--report", "/dev/full", "a note"}, "--report /dev/full"},
      {"--json into a full device", "exec >/dev/full &&", {"--json", "a note"}, "standard output"},
      {"a summary into a closed standard output", "exec >&- &&", {"a note"}, "standard output"},
      {"a summary into a pipe whose reader is gone", "exec > \"$0/closed-pipe\" &&", {"a note"}, "standard output"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(work / "opened.log");
    std::string setUp = c.setUp;
    if (setUp.find("closed-pipe") != std::string::npos) {
      // A FIFO whose reader opens it and goes away before anything is written.
      ::mkfifo((work / "closed-pipe").c_str(), 0600);
      setUp = "(exec 3<closed-pipe; sleep 0) & " + setUp + " sleep 0.3 &&";
    }
    CommandResult result = share(setUp, c.arguments);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitStatus, 4) << result.standardError;
    EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
    EXPECT_EQ(openedLinks().size(), 1u) << "the share was handed off";
  }
}

// A reader that holds the output open and never reads would keep a blocking write
// waiting for good: the output is given up once the time-out has passed, and the share,
// handed off, ends as not whole.
// Output that nobody reads is given up a second after the time-out, for all of it
// together: the opener's output relayed, the lines told and the report printed each
// waited their own second before. Here both standard output and standard error are full
// FIFOs that are never read, and the opener prints much and never ends.
TEST_F(EdgeTest, OutputThatNobodyReadsIsGivenUpASecondAfterTheTimeOutInAll) {
  FileDescriptor output = fullFIFO("full-output");
  FileDescriptor error = fullFIFO("full-error");
  ASSERT_TRUE(output.valid() && error.valid());
  std::ofstream(work / "chatty-opener") << "#!/bin/sh\nhead -c 200000 /dev/zero | tr '\\0' x\nexec sleep 30\n";
  fs::permissions(work / "chatty-opener", fs::perms::owner_all);
  constexpr double kTimeOut = 1;
  const auto started = std::chrono::steady_clock::now();
  CommandResult result = share("exec >full-output 2>full-error;",
                               {"--timeout", "1", "--json", "--opener", (work / "chatty-opener").string(), "a note"});
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(result.exitStatus, 3);
  // The time-out, the second, and room for a slow start; three seconds were the fault.
  EXPECT_LT(took.count(), kTimeOut + 2.5);
}

// A reader that comes back within the second after the time-out still gets the output:
// the patience is that second past the deadline, not a wait that ends at it.
TEST_F(EdgeTest, AReaderBackWithinASecondOfTheTimeOutGetsTheOutput) {
  FileDescriptor output = fullFIFO("late-reader");
  ASSERT_TRUE(output.valid());
  const auto started = std::chrono::steady_clock::now();
  std::future<CommandResult> sharing = std::async(std::launch::async, [&] {
    return share("exec >late-reader;", {"--timeout", "1", "a note"});
  });
  // Back 0.3 s after the time-out: from then on it reads everything.
  std::this_thread::sleep_until(started + std::chrono::milliseconds(1300));
  std::string received;
  std::thread reading([&] {
    ::fcntl(output.get(), F_SETFL, ::fcntl(output.get(), F_GETFL) & ~O_NONBLOCK);
    char buffer[65536];
    for (ssize_t n; (n = ::read(output.get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
  });
  CommandResult result = sharing.get();
  reading.join();  // At the end of the output, once the command's end closed it.
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NE(received.find("Link: zarvo://share?manifest="), std::string::npos)
      << received.substr(received.size() - 200);
}

TEST_F(EdgeTest, AnOutputWhoseReaderStopsReadingIsGivenUpAfterTheTimeOut) {
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i)
    texts.push_back("text " + std::to_string(i));  // A report of some 200 KiB, past a pipe's 64 KiB.
  struct Case {
    const char* name;
    const char* fifo;
    std::string setUp;
    std::vector<std::string> arguments;
    const char* says;
  };
  const Case cases[] = {
      {"a report into a FIFO", "stalled-report", "", {"--report", "stalled-report"}, "--report stalled-report"},
      {"--json into a pipe", "stalled-output", "exec > stalled-output &&", {"--json"}, "standard output"},
  };
  // Each case waits out its time-out: they run side by side, each with its own opener.
  std::vector<std::future<CommandResult>> results;
  std::vector<FileDescriptor> readers;
  for (const Case& c : cases) {
    ASSERT_EQ(::mkfifo((work / c.fifo).c_str(), 0600), 0);
    // Held open by this test, and never read.
    readers.emplace_back(::open((work / c.fifo).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    fs::path log = work / (std::string(c.fifo) + ".opened");
    std::ofstream(work / (std::string(c.fifo) + ".opener"))
        << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log.string() << "'\n";
    fs::permissions(work / (std::string(c.fifo) + ".opener"), fs::perms::owner_all);
    std::vector<std::string> arguments = c.arguments;
    // Long enough for the share itself in every build, sanitizers and a loaded machine
    // included.
    arguments.insert(arguments.end(),
                     {"--opener", (work / (std::string(c.fifo) + ".opener")).string(), "--timeout", "8"});
    arguments.insert(arguments.end(), texts.begin(), texts.end());
    results.push_back(
        std::async(std::launch::async, [this, setUp = c.setUp, arguments] { return share(setUp, arguments); }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    CommandResult result = results[i].get();
    EXPECT_EQ(result.signal, 0) << "the command never ended";
    EXPECT_EQ(result.exitStatus, 4) << result.standardError;
    EXPECT_NE(result.standardError.find(c.says), std::string::npos) << result.standardError;
    EXPECT_EQ(readFile(work / (std::string(c.fifo) + ".opened")).empty(), false) << "the share was handed off";
  }
}

// Told to stop, the command ends by the signal it was sent, whatever it is doing: the
// opener it runs is ended first, so that no link is delivered after the command is
// gone; a read that waits, and output that waits for its reader, end with it. A signal
// the caller ignores changes nothing.
TEST_F(EdgeTest, ASignalToStopEndsTheCommandByItWhateverItIsDoing) {
  // It says when it runs, and opens the link once "go" is there.
  std::ofstream(work / "waiting-opener") << "#!/bin/sh\nprintf '%s\\n' \"$1\" > opener.link\n"
                                         << "echo $$ > opener.part && mv opener.part opener.pid\n"
                                         << "while [ ! -e go ]; do sleep 0.01; done\n"
                                         << "printf '%s\\n' \"$1\" >> '" << (work / "opened.log").string() << "'\n";
  fs::permissions(work / "waiting-opener", fs::perms::owner_all);
  ASSERT_EQ(::mkfifo((work / "unwritten").c_str(), 0600), 0);
  // Output that can take nothing more: a FIFO held open by this test, full and never read.
  FileDescriptor reader = fullFIFO("full");
  ASSERT_TRUE(reader.valid());
  // Shell lines for the set-up: true once the command takes signals to stop itself.
  const std::string takesSignals = "[ $(( 0x$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/$$/status) & 0x4000 )) != 0 ]";
  const std::string openerRuns = "[ -e opener.pid ]";
  const std::string linkOpened = "[ -e opened.log ] && sleep 0.2";
  struct Case {
    const char* name;
    int signal;
    std::string before;  // Shell: run before the command starts.
    std::string when;    // Shell: true once the signal is to be sent.
    std::vector<std::string> arguments;
    bool ignored;      // The caller ignores the signal.
    bool openerEnded;  // The opener was running, and is ended.
    bool linkOpened;
    const char* signalName = "";  // As the command names the signal.
  };
  const std::vector<std::string> waitingOpener = {"--opener", (work / "waiting-opener").string()};
  auto with = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), waitingOpener.begin(), waitingOpener.end());
    return arguments;
  };
  const Case cases[] = {
      {"SIGINT while the opener runs", SIGINT, "", openerRuns, with({"a note"}), false, true, false, "Interrupt"},
      {"SIGTERM while the opener runs", SIGTERM, "", openerRuns, with({"a note"}), false, true, false, "Terminated"},
      {"SIGHUP while the opener runs", SIGHUP, "", openerRuns, with({"a note"}), false, true, false, "Hangup"},
      {"SIGTERM while a FIFO without a writer is read", SIGTERM, "", takesSignals,
       with({"--data", "public.png=unwritten"}), false, false, false, "Terminated"},
      {"SIGHUP while the output waits for its reader",
       SIGHUP,
       "exec >full;",
       linkOpened,
       {"--timeout", "20", "a note"},
       false,
       false,
       true,
       "Hangup"},
      {"SIGTERM ignored by the caller", SIGTERM, "trap '' TERM;", openerRuns, with({"a note"}), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* left : {"opened.log", "opener.pid", "opener.link", "go"}) fs::remove(work / left);
    // The opener is let go only when the signal changes nothing: otherwise it could
    // open the link, rightly, before the command has taken the signal.
    std::string killer = "(while ! { " + c.when + "; }; do sleep 0.01; done; kill -" + std::to_string(c.signal) +
                         " $$" + (c.ignored ? "; touch go" : "") + ") & ";
    CommandResult result = share(c.before + killer, c.arguments);
    if (c.ignored) {
      EXPECT_EQ(result.signal, 0) << result.standardError;
      EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    }
    EXPECT_EQ(result.standardError.find("the opener or the workspace still running was ended") != std::string::npos,
              c.openerEnded)
        << result.standardError;
    std::string manifest;
    if (c.openerEnded) {
      std::string link;
      std::getline(std::ifstream(work / "opener.link"), link);
      manifest = manifestPathOfHandOffLink(link).value_or("no manifest");
    }
    if (!c.ignored) {
      EXPECT_EQ(result.signal, c.signal) << result.standardError;
      // The last line, byte for byte; once the opener was ended, the manifest of the link
      // it was given stays, named, with the command that discards it.
      std::string line = "zarvo-share: ended by signal " + std::to_string(c.signal) + " (" + c.signalName + ")";
      if (c.openerEnded) {
        line +=
            "; the opener or the workspace still running was ended, so the link may have been delivered. The "
            "manifest stays at " +
            manifest + "; zarvo-receive --consume " + manifest + " discards it, unless the link was received";
      }
      EXPECT_TRUE(result.standardError.ends_with(line + "\n")) << result.standardError;
    }
    if (c.openerEnded) {
      EXPECT_TRUE(fs::exists(manifest));
      pid_t opener = 0;
      std::ifstream(work / "opener.pid") >> opener;
      ASSERT_GT(opener, 0);
      // Killed before the command ended, it is gone well before it would have opened it.
      EXPECT_TRUE(testing::waitForProcessEnd(opener))
          << "the opener is gone with the command, before it opened the link";
    }
    EXPECT_EQ(openedLinks().size(), c.linkOpened ? 1u : 0u);
  }
}

// A standard error that takes nothing more (a pipe or FIFO full and never read) keeps
// no signal from ending the command: the line saying so is given up, not waited for,
// while the share runs as once only its output is left.
TEST_F(EdgeTest, ASignalToStopEndsTheCommandEvenWhenStandardErrorIsFull) {
  std::ofstream(work / "waiting-opener") << "#!/bin/sh\necho $$ > opener.part && mv opener.part opener.pid\n"
                                         << "exec sleep 30\n";
  fs::permissions(work / "waiting-opener", fs::perms::owner_all);
  std::ofstream(work / "failing-opener") << "#!/bin/sh\n: > opener.ran\nexit 1\n";
  fs::permissions(work / "failing-opener", fs::perms::owner_all);
  FileDescriptor reader = fullFIFO("full");
  ASSERT_TRUE(reader.valid());
  struct Case {
    const char* name;
    int signal;
    std::string when;  // Shell: true once the signal is to be sent.
    const char* opener;
    bool openerEnded;
  };
  const Case cases[] = {
      {"SIGTERM while the opener runs", SIGTERM, "[ -e opener.pid ]", "waiting-opener", true},
      // Not handed off: what the command tells waits for the full standard error.
      {"SIGHUP while the share's message waits", SIGHUP, "[ -e opener.ran ] && sleep 0.5", "failing-opener", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* left : {"opener.pid", "opener.ran"}) fs::remove(work / left);
    std::string killer =
        "(while ! { " + c.when + "; }; do sleep 0.01; done; kill -" + std::to_string(c.signal) + " $$) & exec 2>full;";
    CommandResult result = share(killer, {"--opener", (work / c.opener).string(), "--timeout", "30", "a note"}, "",
                                 std::chrono::seconds(20));
    EXPECT_EQ(result.signal, c.signal) << "the command did not end by the signal";
    if (c.openerEnded) {
      pid_t opener = 0;
      std::ifstream(work / "opener.pid") >> opener;
      ASSERT_GT(opener, 0);
      EXPECT_TRUE(testing::waitForProcessEnd(opener)) << "the opener is ended with the command";
    }
  }
}

// A caller that ignores SIGCHLD passes that on; the opener must still be waited for,
// or its success would read as a failure and the workspace would deliver the link again.
TEST_F(EdgeTest, AnIgnoredChildSignalInheritedChangesNothing) {
  // bash, not sh: dash keeps SIGCHLD for itself and passes on no ignored disposition.
  CommandResult result = testing::runCommand(
      {"/bin/bash", "-c", "trap '' CHLD; grep -q '^SigIgn:.*[13579bdf]....$' /proc/self/status || exit 90; exec \"$@\"",
       "bash", testing::installedCommand(), "--opener", (work / "opener").string(), "a note"},
      {.environment = {{"XDG_DATA_HOME", home.dataHome().string()}}});
  ASSERT_NE(result.exitStatus, 90) << "the shell did not pass on SIGCHLD ignored";
  EXPECT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_EQ(openedLinks().size(), 1u) << "the link is opened once";
}

TEST_F(EdgeTest, TheOpenerPrintsToStandardErrorAndInheritsNoDescriptor) {
  std::ofstream(work / "noisy") << "#!/bin/sh\necho opener-was-here\nls /proc/self/fd >&2\nexit 0\n";
  fs::permissions(work / "noisy", fs::perms::owner_all);
  CommandResult result = share("exec 5<note.txt 9>>extra.log &&",
                               {"--opener", (work / "noisy").string(), "--json", "--report", "r.json", "a note"});
  ASSERT_EQ(result.exitStatus, 0) << result.standardError;
  EXPECT_NO_THROW(json::parse(result.standardOutput)) << "the opener's output stays out of --json";
  EXPECT_NE(result.standardError.find("opener-was-here"), std::string::npos) << result.standardError;
  // ls lists its own directory handle (3) besides what it inherited.
  std::string listed = result.standardError.substr(result.standardError.find("opener-was-here"));
  for (const char* inherited : {"\n5\n", "\n9\n", "\n4\n", "\n6\n"}) {
    EXPECT_EQ(listed.find(inherited), std::string::npos) << "descriptor " << inherited << " leaked: " << listed;
  }
}

// At the time-out the command ends the opener it runs, and nothing that the opener
// launched: an application started for the link belongs to the desktop, and must not
// die mid-import.
TEST_F(EdgeTest, ATimeOutEndsTheOpenerButNothingItLaunched) {
  std::ofstream(work / "slow") << "#!/bin/sh\necho $$ > '" << (work / "opener.pid").string() << "'\n"
                               << "(exec >/dev/null 2>&1; sleep 1; echo launched > '" << (work / "late.part").string()
                               << "' && mv '" << (work / "late.part").string() << "' '" << (work / "late").string()
                               << "') &\nexec sleep 30\n";
  fs::permissions(work / "slow", fs::perms::owner_all);
  CommandResult result = share("", {"--opener", (work / "slow").string(), "--timeout", "0.5", "a note"});
  EXPECT_EQ(result.exitStatus, 3) << result.standardError;
  EXPECT_NE(result.standardError.find("may have been delivered"), std::string::npos) << result.standardError;
  pid_t opener = 0;
  std::ifstream(work / "opener.pid") >> opener;
  ASSERT_GT(opener, 0);
  EXPECT_TRUE(testing::waitForProcessEnd(opener)) << "the opener itself was ended, well before its 30 s are up";
  EXPECT_TRUE(testing::waitForFile(work / "late")) << "what the opener launched lives on";
}

// Whatever the umask, even one that leaves the owner nothing (0777), the directories a
// share makes are 0700 and its files 0600; as root, whom no mode stops, and as another
// user, whom a directory of mode 0000 would stop at the next step.
TEST_F(EdgeTest, TheShareDirectoryAndItsFilesAreOnlyTheOwners) {
  std::vector<bool> asOtherUsers{false};
  if (std::optional<std::string> noOtherUser = testing::whyNoOtherUser()) {
    std::cout << "[  SKIPPED ] the cases as another user: " << *noOtherUser << "\n";
  } else {
    asOtherUsers.push_back(true);
  }
  for (bool asOtherUser : asOtherUsers) {
    for (const char* mask : {"000", "002", "022", "0277", "0700", "0777"}) {
      SCOPED_TRACE(std::string(mask) + (asOtherUser ? ", as another user" : ""));
      testing::TemporaryDataHome fresh;
      fs::path dataHome = fresh.dataHome() / "new" / "data";
      const fs::path note = fresh.dataHome() / "note.txt";
      std::ofstream(note) << "a note";
      if (asOtherUser) {
        for (const fs::path& path : {fresh.dataHome(), note}) {
          ASSERT_EQ(::chown(path.c_str(), testing::kOtherUser, testing::kOtherUser), 0) << path;
        }
      }
      std::vector<std::string> argv{"/bin/sh",
                                    "-c",
                                    std::string("umask ") + mask + " && exec \"$@\"",
                                    "sh",
                                    testing::installedCommand(),
                                    "--opener",
                                    "/bin/true",
                                    "a note",
                                    "--data",
                                    "public.png=" + note.string()};
      CommandResult result = testing::runCommand(asOtherUser ? testing::asOtherUser(argv) : argv,
                                                 {.environment = {{"XDG_DATA_HOME", dataHome.string()}}});
      ASSERT_EQ(result.exitStatus, 0) << result.standardError;
      for (const fs::path& directory : {fresh.dataHome() / "new", dataHome, dataHome / "ZarvoShare"}) {
        EXPECT_EQ(modeOf(directory), 0700) << directory;
      }
      for (const auto& entry : fs::directory_iterator(dataHome / "ZarvoShare")) {
        EXPECT_EQ(modeOf(entry.path()), 0600) << entry.path();
      }
    }
  }
  fs::create_directories(home.shareDirectory());
  fs::permissions(home.shareDirectory(), fs::perms(0755));
  ASSERT_EQ(share("", {"a note"}).exitStatus, 0);
  EXPECT_EQ(modeOf(home.shareDirectory()), 0755) << "a share directory that exists keeps its mode";
}

// The shared file changes while its copy is made (shrunk, written to in place, grown):
// the share either stores the file as it was, whole, or names it as lost with the
// reason; it never stores a copy of no state the file had and calls that a success.
// The change comes as soon as the copy's file appears, while the kernel copies.
TEST_F(EdgeTest, AFileChangedWhileItIsCopiedIsWholeOrNamedNeverTorn) {
  const std::string content = binaryBytes(std::size_t{128} << 20);
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"shrunk", [](const fs::path& file) { fs::resize_file(file, 1 << 20); }},
      {"written to in place",
       [](const fs::path& file) {
         std::fstream(file, std::ios::in | std::ios::out | std::ios::binary).seekp(64 << 20) << "changed";
       }},
      {"grown", [](const fs::path& file) { std::ofstream(file, std::ios::app | std::ios::binary) << "more"; }},
  };
  // Whether the share has begun to store its copy (a .png in the share directory).
  auto copying = [this] {
    std::error_code error;
    for (auto it = fs::directory_iterator(home.shareDirectory(), error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      if (it->path().extension() == ".png") return true;
    }
    return false;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.shareDirectory());
    fs::remove(work / "opened.log");
    std::ofstream(work / "changing.bin", std::ios::binary) << content;
    // The changer is woken by what is made in the data home and then in the share
    // directory, never looking again and again: on a busy machine a thread that spins
    // takes a core from the copy it waits for. It changes the file once the copy has
    // begun, or never, when the share ends first (`ended` is written).
    FileDescriptor made(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    ASSERT_TRUE(made.valid());
    ASSERT_GE(::inotify_add_watch(made.get(), home.dataHome().c_str(), IN_CREATE), 0);
    int ended[2];
    ASSERT_EQ(::pipe2(ended, O_CLOEXEC), 0);
    FileDescriptor endedReader(ended[0]);
    FileDescriptor endedWriter(ended[1]);
    std::thread changer([&] {
      bool watchingTheShareDirectory = false;
      for (;;) {
        // Watched before it is looked in, so that a copy made in between wakes the poll.
        if (!watchingTheShareDirectory) {
          watchingTheShareDirectory = ::inotify_add_watch(made.get(), home.shareDirectory().c_str(), IN_CREATE) >= 0;
        }
        if (watchingTheShareDirectory && copying()) {
          c.change(work / "changing.bin");
          return;
        }
        pollfd woken[] = {{made.get(), POLLIN, 0}, {endedReader.get(), POLLIN, 0}};
        if (::poll(woken, 2, -1) < 0 && errno != EINTR) return;
        if (woken[1].revents != 0) return;
        char events[4096];
        while (::read(made.get(), events, sizeof events) > 0) {
        }
      }
    });
    // No time-out of the command's own: what is checked is how the copy ends, however
    // long it takes on a busy machine.
    CommandResult result =
        share("", {"--timeout", "3600", "--data", "public.png=changing.bin"}, "", std::chrono::minutes(5));
    (void)!::write(endedWriter.get(), "", 1);
    changer.join();
    EXPECT_EQ(result.signal, 0);
    if (result.exitStatus == 0) {
      std::string stored = readFile(openedManifest()["files"][0].get<std::string>());
      EXPECT_TRUE(stored == content) << "a share that succeeded stored " << stored.size() << " bytes";
    } else {
      EXPECT_EQ(result.exitStatus, 1) << result.standardError;
      EXPECT_NE(result.standardError.find("--data public.png=changing.bin gave nothing: changing.bin: was "),
                std::string::npos)
          << result.standardError;
    }
  }
}

TEST_F(EdgeTest, AScenarioMemberGivenTwiceIsNamed) {
  std::ofstream(work / "twice.json") << R"({"inputItems":[{"attachments":[{"types":["a"],"delayMs":1,"delayMs":2}]}]})";
  CommandResult result = share("", {"--scenario", "twice.json"});
  EXPECT_EQ(result.exitStatus, 2);
  EXPECT_NE(result.standardError.find("inputItems[0].attachments[0].delayMs is given more than once"),
            std::string::npos)
      << result.standardError;
}

}  // namespace
}  // namespace zarvo
