// The broker's own rule for the share directory's files, asked over its socket as the
// confined process asks: a file is opened only in a share directory of this user's own,
// only under a name the share gives, and read back only where the share made it (its
// own name, its own inode). Each answer names why it was turned away.
#include "sandbox/broker_service.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "base/file_descriptor.h"
#include "handoff_format/share_files.h"
#include "sandbox/broker_messages.h"
#include "testing/other_user.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using Outcome = BrokerAnswer::Outcome;

// A broker served in a forked child over a socket pair, as `Broker::start` serves one.
class ServedBroker {
 public:
  explicit ServedBroker(const BrokerSettings& settings) {
    // A SOCK_SEQPACKET socket keeps message boundaries, so one send carries one request and one
    // recvmsg takes one answer, with no length prefix to parse.
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair), 0);
    process_ = ::fork();
    // The child closes its copy of pair[0] so that the parent holds the sole one. With a copy left
    // open here, the broker would not see the socket close, and the wait in the destructor would
    // not end.
    if (process_ == 0) {
      ::close(pair[0]);
      // This call does not return, so the child does not fall through into the parent's half of
      // the constructor or run the rest of the test a second time.
      serveBroker(pair[1], settings, MadeForShare{});
    }
    ::close(pair[1]);
    socket_ = FileDescriptor(pair[0]);
  }
  ~ServedBroker() {
    // The socket goes first because its closing is what makes the broker exit. As a member it
    // would otherwise live until after this body, and waitpid would block on a broker still
    // waiting for requests.
    socket_ = FileDescriptor();
    int status = 0;
    ::waitpid(process_, &status, 0);
  }

  // The answer to `kind` with `argument`, and the descriptor sent with it.
  BrokerAnswer ask(RequestKind kind, std::optional<std::string> argument = std::nullopt) {
    // Ids start at 1 and grow by one with each request. The answer must carry the same id, which
    // is checked once it is decoded.
    BrokerRequest request{.id = ++lastId_, .kind = kind};
    if (argument) request.arguments.push_back(*argument);
    const std::string message = encodedRequest(request);
    EXPECT_GE(::send(socket_.get(), message.data(), message.size(), MSG_NOSIGNAL), 0);
    std::string bytes(kMaxAnswerBytes, '\0');
    iovec part{.iov_base = bytes.data(), .iov_len = bytes.size()};
    // There is room for exactly one descriptor, aligned as the cmsghdr that the macros read from
    // it.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t received = ::recvmsg(socket_.get(), &header, MSG_CMSG_CLOEXEC);
    EXPECT_GT(received, 0);
    // The buffer shrinks to the bytes that came. A failed recvmsg gives -1, which as a size_t
    // would be an enormous length, so it is raised to 0 first.
    bytes.resize(static_cast<std::size_t>(std::max<ssize_t>(received, 0)));
    std::expected<BrokerAnswer, Error> answer = decodedAnswer(bytes);
    EXPECT_TRUE(answer) << answer.error().message();
    // The EXPECT above records a failure but does not stop, so without this return the lines below
    // would use an answer that is not there.
    if (!answer) return {};
    EXPECT_EQ(answer->id, request.id);
    // CMSG_FIRSTHDR gives null when no control data came, which is how an answer without a
    // descriptor looks here.
    if (cmsghdr* passed = CMSG_FIRSTHDR(&header); passed != nullptr && passed->cmsg_type == SCM_RIGHTS) {
      int descriptor = -1;
      // CMSG_DATA is not promised to be aligned for an int, so the descriptor is copied out byte
      // by byte.
      std::memcpy(&descriptor, CMSG_DATA(passed), sizeof descriptor);
      answer->descriptor = FileDescriptor(descriptor);
    }
    return std::move(*answer);
  }

 private:
  pid_t process_ = -1;
  FileDescriptor socket_;
  RequestId lastId_ = 0;
};

// Each case gets a directory and a broker of its own. The broker first creates a manifest, so that
// it knows one file as made by the share; the case then changes something on disk, and a second
// request shows how the broker judges it.
TEST(BrokerServiceTest, AShareFileIsOpenedOnlyInTheUsersOwnDirectoryAndReadOnlyWhereTheShareMadeIt) {
  struct Case {
    const char* name;
    bool needsRoot;
    // Makes the case in `share` (the share directory, 0700, with a manifest the broker
    // made, `made`); the request, and the name it asks for.
    std::function<std::pair<RequestKind, std::string>(const fs::path& share, const std::string& made)> setUp;
    Outcome outcome;
    // The errno for a failed outcome, and 0 both for a refusal and for a file that was opened.
    int errorNumber;
    const char* says;  // After the path asked for ("{share}/NAME" where it names one); "" where opened.
  };
  const Case cases[] = {
      {"the manifest the share made, read back", false,
       [](const fs::path&, const std::string& made) { return std::pair(RequestKind::openShareFile, made); },
       Outcome::opened, 0, ""},
      {"a name the share never gives", false,
       [](const fs::path&, const std::string&) {
         // The expected reason starts with the bare name, not with a path in the share directory
         // as in the cases below.
         return std::pair(RequestKind::createShareFile, std::string("notes.txt"));
       },
       Outcome::refused, 0,
       "notes.txt: is named neither as a manifest (share-<UUID>.json) nor as a stored copy (<UUID>.<extension>)"},
      {"a second name of the file the share made", false,
       [](const fs::path& share, const std::string& made) {
         // The hard link has the right inode under a well-formed name, but not the name the share
         // gave it. Matching the inode alone would open it.
         std::string name = newManifestFileName();
         fs::create_hard_link(share / made, share / name);
         return std::pair(RequestKind::openShareFile, name);
       },
       Outcome::refused, 0, "{share}/NAME: was not made by this share"},
      {"the share's name, now another file's", false,
       [](const fs::path& share, const std::string& made) {
         // The reverse of the case above: the name is the one the share gave, but after the rename
         // it leads to another inode. Matching the name alone would open it.
         std::ofstream(share / "other") << "{}";
         fs::rename(share / "other", share / made);
         return std::pair(RequestKind::openShareFile, made);
       },
       Outcome::refused, 0, "{share}/NAME: was not made by this share"},
      {"another user's file named as a stored copy", true,
       [](const fs::path& share, const std::string&) {
         std::string name = newStoredFileName("png");
         std::ofstream(share / name) << "png";
         EXPECT_EQ(::chown((share / name).c_str(), testing::kOtherUser, testing::kOtherGroup), 0);
         return std::pair(RequestKind::openShareFile, name);
       },
       Outcome::failed, ENXIO, "{share}/NAME: is not a regular file of this user"},
      {"a share directory the group can write, to make a file in", false,
       [](const fs::path& share, const std::string&) {
         // The first manifest was created while the mode was 0700, so this failure shows that the
         // directory is checked again for a later request.
         fs::permissions(share, fs::perms(0770));
         return std::pair(RequestKind::createShareFile, newManifestFileName());
       },
       Outcome::failed, EPERM, "the share directory {share} can be written by group or others (mode 0770)"},
      {"a share directory that is gone, to read from", false,
       [](const fs::path& share, const std::string& made) {
         // A request to read does not bring the directory back: the answer is ENOENT.
         fs::remove_all(share);
         return std::pair(RequestKind::openShareFile, made);
       },
       Outcome::failed, ENOENT, "the share directory {share}: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The loop goes on to the next case, where GTEST_SKIP would leave the whole test. Without root
    // the chown in the case's set-up would fail.
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.name << ": needs root, to give a file to another user\n";
      continue;
    }
    testing::TemporaryDirectory root;
    const fs::path share = root.path() / "ZarvoShare";
    fs::create_directory(share);
    // The mode is set outright because create_directory leaves it to the umask: with 022 it would
    // be 0755.
    fs::permissions(share, fs::perms(0700));
    BrokerSettings settings;
    settings.shareDirectory = share;
    // Declared after `root`, the broker is destroyed before it, so its process has exited by the
    // time the temporary directory goes.
    ServedBroker broker(settings);
    const std::string made = newManifestFileName();
    BrokerAnswer created = broker.ask(RequestKind::createShareFile, made);
    ASSERT_EQ(created.outcome, Outcome::opened) << created.reason;
    ASSERT_EQ(::write(created.descriptor.get(), "{}", 2), 2);
    auto [kind, name] = c.setUp(share, made);
    BrokerAnswer answer = broker.ask(kind, name);
    EXPECT_EQ(answer.outcome, c.outcome) << answer.reason;
    if (c.outcome == Outcome::opened) {
      // The buffer holds four bytes, so a count of 2 shows that the file has just the "{}" written
      // above and is read from its start.
      char bytes[4] = {};
      EXPECT_EQ(::read(answer.descriptor.get(), bytes, sizeof bytes), 2);
      continue;
    }
    EXPECT_FALSE(answer.descriptor.valid());
    EXPECT_EQ(answer.value, c.errorNumber);
    std::string says = c.says;
    // Puts the real path and name in place of the markers, so that "{share}/NAME: was not made by
    // this share" is compared with the full path of the file asked for. Each pass replaces one
    // occurrence, until none is left.
    for (auto [from, to] : {std::pair<std::string, std::string>("{share}", share.string()), {"NAME", name}}) {
      for (std::size_t at; (at = says.find(from)) != std::string::npos;) says.replace(at, from.size(), to);
    }
    EXPECT_EQ(answer.reason, says);
  }
}

// Without a place for a share directory (no data directory), nothing is opened or made.
TEST(BrokerServiceTest, WithoutAPlaceForAShareDirectoryNothingIsOpened) {
  BrokerSettings settings;
  ServedBroker broker(settings);
  // The directory request takes no name, hence the nullopt. Both file names are well formed, so
  // the answer cannot come from a check of the name.
  for (auto [kind, name] :
       {std::pair<RequestKind, std::optional<std::string>>(RequestKind::openShareDirectory, std::nullopt),
        {RequestKind::createShareFile, newManifestFileName()},
        {RequestKind::openShareFile, newStoredFileName("png")}}) {
    SCOPED_TRACE(static_cast<int>(kind));
    BrokerAnswer answer = broker.ask(kind, name);
    EXPECT_EQ(answer.outcome, Outcome::failed);
    EXPECT_EQ(answer.value, ENOENT);
    EXPECT_EQ(answer.reason, "there is no place for a share directory");
  }
}

}  // namespace
}  // namespace zarvo
