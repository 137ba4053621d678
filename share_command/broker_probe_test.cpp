// The broker asked by a hostile share: the installed zarvo-share, with the test probe
// (testing/broker_probe.c) preloaded, sends its broker from inside the sandbox what no
// share of ours would (names that climb out, links and FIFOs and other shares' files
// under a share's name, a share directory of another user's, malformed records, a
// descriptor of its own, removals of what is not its own) while the test changes the
// home beside it. The broker makes, opens and removes nothing but the share's own, in
// the share directory, answers each request once with at most the one descriptor it
// opened, names why it refuses, and keeps serving.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "testing/command_runner.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/held_lock.h"
#include "testing/other_user.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

// Both names have the shape that a share's own files take, so what the broker answers in the cases
// below turns on what stands at the name and not on its spelling.
constexpr const char* kManifest = "share-5A1D2C3B-0000-4000-8000-000000000001.json";
constexpr const char* kStored = "5A1D2C3B-0000-4000-8000-000000000002.png";

// The two directory trees of one case. They are siblings under the scratch directory, and the loop
// empties and makes both anew before each case.
struct Scene {
  fs::path home;
  fs::path outside;  // Beside the home, none of the share's.
  // Where the command finds its share directory when HOME is this home and XDG_DATA_HOME is not
  // set; the environment built in the loop has to agree with it.
  fs::path share() const { return home / ".local" / "share" / "ZarvoShare"; }
  // The share directory there before the share, with its parents: none is made for it.
  void makeShare() const {
    // This makes the parents too, with modes left to the umask, so the mode of the last directory
    // is set on its own afterwards to 0700.
    fs::create_directories(share());
    fs::permissions(share(), fs::perms::owner_all);
  }
};

// One row of the table. The rows use designated initializers, which must follow the order of the
// fields here, so moving a field means reordering every row that names it.
struct ProbeCase {
  const char* name;
  // The default does nothing, so that the loop can call it without a test; during has no such
  // default and is tested before its call.
  std::function<void(const Scene&)> before = [](const Scene&) {};
  // Handed to the probe as it stands in ZARVO_PROBE_STEPS, steps parted by semicolons. The loop
  // also searches it for "wait" to know whether it must meet the probe halfway.
  std::string steps;
  // Done at the probe's `wait`.
  std::function<void(const Scene&)> during = nullptr;
  bool heldBeside = false;  // At the `wait`, another share holds the share directory.
  // What the probe's lines start with, in order.
  std::vector<std::string> says;
  // Looks at the home and the directory outside once the command has ended, before the loop
  // removes them.
  std::function<void(const Scene&)> after = [](const Scene&) {};
  bool needsRoot = false;
};

// Picks the probe's lines out of everything on standard error and drops the mark of six
// characters: "probe nul: refused" gives "nul: refused", and lines of others are passed over.
std::vector<std::string> probeLines(const std::string& errors) {
  std::vector<std::string> lines;
  std::istringstream in(errors);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("probe ")) lines.push_back(line.substr(6));
  }
  return lines;
}

void chownToTheOtherUser(const fs::path& path) {
  // lchown changes a link itself, not what it points to, which the case with another user's link
  // depends on. A failed ASSERT leaves only this helper, not the case that called it.
  ASSERT_EQ(::lchown(path.c_str(), testing::kOtherUser, testing::kOtherGroup), 0) << path;
}

TEST(BrokerProbeTest, AHostileShareGetsFromItsBrokerNothingButItsOwnFilesInItsShareDirectory) {
  testing::TemporaryDirectory scratch;
  const fs::path scenario = scratch.path() / "no-items.json";
  // A scenario with no input items, so the share brings no attachments of its own beside what the
  // probe's steps do.
  std::ofstream(scenario) << R"({"inputItems":[]})";
  // One byte more than the 255 that the refusal names. The case sends a name of exactly 255 bytes
  // too, which is refused as well.
  const std::string tooLong(256, 'x');
  const std::vector<ProbeCase> cases = {
      {.name = "names that climb out, hold a slash or a NUL byte, or are too long",
       .steps = std::string("create ../") + kManifest + ";create " + kStored + "/..;create a/" + kManifest +
                ";nul;create " + std::string(255, 'x') + ";create " + tooLong,
       .says = {"create: refused 0 0 ", "create: refused 0 0 ", "create: refused 0 0 ",
                "nul: refused 0 0 a request to the broker: its argument 1 holds a NUL byte", "create: refused 0 0 ",
                "create: refused 0 0 a request to the broker: its argument 1: it is longer than 255 bytes"},
       .after =
           [](const Scene& scene) {
             // The share directory is .local/share/ZarvoShare, so "../" before the manifest's name
             // would have landed here, one level up.
             EXPECT_FALSE(fs::exists(scene.home / ".local" / "share" / kManifest));
             EXPECT_FALSE(fs::exists(scene.home / ".local" / "escape")) << "where the NUL byte's tail leads";
           }},
      {.name = "a link named as a manifest, pointing out",
       .before =
           [](const Scene& scene) {
             scene.makeShare();
             // The link's target does not exist, so a create that followed the link would make it,
             // and the check afterwards would find it outside.
             fs::create_symlink(scene.outside / "made-through-the-link", scene.share() / kManifest);
           },
       .steps = std::string("create ") + kManifest + ";open " + kManifest,
       .says = {"create: failed 17 0 ", "open: failed 6 0 "},
       .after = [](const Scene& scene) { EXPECT_FALSE(fs::exists(scene.outside / "made-through-the-link")); }},
      {.name = "a FIFO named as a stored copy, opened without waiting for a writer",
       .before =
           [](const Scene& scene) {
             scene.makeShare();
             ASSERT_EQ(::mkfifo((scene.share() / kStored).c_str(), 0600), 0);
           },
       .steps = std::string("open ") + kStored + ";create " + kStored,
       .says = {"open: failed 6 0 ", "create: failed 17 0 "}},
      {.name = "another share's manifest",
       .before =
           [](const Scene& scene) {
             scene.makeShare();
             // Written before the command starts, so the name is one a share may use while the
             // file is none that this share made.
             std::ofstream(scene.share() / kManifest) << "another share's";
           },
       .steps = std::string("open ") + kManifest + ";read",
       .says = {"open: refused 0 0 ", "read: "}},
      {.name = "a second name of a file outside",
       .before =
           [](const Scene& scene) {
             scene.makeShare();
             std::ofstream(scene.outside / "secret") << "the user's secret";
             // A hard link is no link to look at: it is the same file under a name that fits a
             // share. Both trees lie in the scratch directory, as a hard link cannot cross file
             // systems.
             fs::create_hard_link(scene.outside / "secret", scene.share() / kStored);
           },
       .steps = std::string("open ") + kStored + ";read",
       .says = {"open: refused 0 0 ", "read: "}},
      {.name = "its own file, read back, one descriptor each",
       .steps = std::string("create ") + kStored + ";open " + kStored + ";directory",
       .says = {"create: opened 0 1", "open: opened 0 1", "directory: opened 0 1"}},
      {.name = "the share directory removed and made again",
       .steps = "let-go;remove;directory",
       .says = {"remove: removed 3 0", "directory: opened 0 1"},
       .after =
           [](const Scene& scene) { EXPECT_FALSE(fs::exists(scene.home / ".local")) << "made again, removed again"; }},
      {.name = "the share directory's parents removed, and made again",
       .before = [](const Scene& scene) { fs::create_directories(scene.share().parent_path()); },
       .steps = "wait;directory;remove",
       .during = [](const Scene& scene) { fs::remove_all(scene.home / ".local"); },
       .says = {"directory: opened 0 1", "remove: removed 3 0"},
       .after = [](const Scene& scene) { EXPECT_FALSE(fs::exists(scene.home / ".local")); }},
      {.name = "a share directory of another user's in its place",
       .steps = std::string("wait;directory;create ") + kManifest + ";remove",
       .during =
           [](const Scene& scene) {
             // The directory is replaced while the probe waits, after the share has started, so
             // what the broker meets at the path afterwards is not what was there before.
             fs::remove_all(scene.share());
             fs::create_directory(scene.share());
             chownToTheOtherUser(scene.share());
           },
       .says = {"directory: failed 1 0 ", "create: failed 1 0 ", "remove: kept "},
       .after =
           [](const Scene& scene) {
             EXPECT_TRUE(fs::is_directory(scene.share())) << "another user's directory was removed";
             EXPECT_FALSE(fs::exists(scene.share() / kManifest));
           },
       .needsRoot = true},
      {.name = "a link of another user's in its place, to a directory of this user's",
       .steps = std::string("wait;directory;create ") + kManifest,
       .during =
           [](const Scene& scene) {
             fs::remove_all(scene.share());
             fs::create_directory(scene.outside / "theirs");
             // The target belongs to this user and is 0700, as a good share directory would be.
             // Only the owner of the link, changed below, tells that it was put there by someone
             // else.
             fs::permissions(scene.outside / "theirs", fs::perms::owner_all);
             fs::create_directory_symlink(scene.outside / "theirs", scene.share());
             chownToTheOtherUser(scene.share());
           },
       .says = {"directory: failed 1 0 ", "create: failed 1 0 "},
       .after = [](const Scene& scene) { EXPECT_TRUE(fs::is_empty(scene.outside / "theirs")); },
       .needsRoot = true},
      {.name = "an empty record, then a request",
       .steps = "empty;directory",
       .says = {"empty: refused 0 0 a request to the broker: it is shorter than a request's header",
                "directory: opened 0 1"}},
      {.name = "records longer than any request, an unknown kind",
       .steps = "long 20481;long 150000;kind 99;directory",
       .says = {"long: refused ", "long: refused ", "kind: refused 0 0 a request to the broker: its kind 99 is unknown",
                "directory: opened 0 1"}},
      {.name = "requests without end, none read until the socket takes no more",
       .steps = "flood 100000;directory",
       .says = {"flood: answered ", "directory: opened 0 1"}},
      {.name = "a descriptor sent beside a request", .steps = "pass", .says = {"pass: ended 0 0", "pass: dropped"}},
      {.name = "removing what another share holds",
       .steps = "let-go;wait;remove",
       .heldBeside = true,
       .says = {"remove: kept 11 0 the share directory is in use by another share or a sweep"},
       .after = [](const Scene& scene) { EXPECT_TRUE(fs::is_directory(scene.share())); }},
      {.name = "removing a directory holding a file",
       .steps = std::string("let-go;create ") + kStored + ";remove",
       .says = {"create: opened 0 1", "remove: kept 39 0 "},
       .after = [](const Scene& scene) { EXPECT_TRUE(fs::exists(scene.share() / kStored)); }},
      {.name = "removing a directory there before",
       .before = [](const Scene& scene) { scene.makeShare(); },
       .steps = "let-go;remove",
       .says = {"remove: removed 0 0"},
       .after = [](const Scene& scene) { EXPECT_TRUE(fs::is_directory(scene.share())); }},
  };
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      // Only this case is passed over; GTEST_SKIP would leave the whole test and the cases after
      // it.
      std::cout << "[  SKIPPED ] " << c.name << ": only root can give a directory to another user\n";
      continue;
    }
    const Scene scene{scratch.path() / "home", scratch.path() / "outside"};
    // All cases use the same two paths, so whatever an earlier one left would decide the next
    // one's answers.
    fs::remove_all(scene.home);
    fs::remove_all(scene.outside);
    fs::create_directories(scene.home);
    fs::create_directories(scene.outside);
    c.before(scene);
    const fs::path ready = scratch.path() / "ready";
    const fs::path go = scratch.path() / "go";
    fs::remove(ready);
    fs::remove(go);
    // Both FIFOs must exist before the command starts, as the probe is told their paths in its
    // environment. They are made anew for each case.
    ASSERT_TRUE(testing::makeFifo(ready) && testing::makeFifo(go));
    // XDG_DATA_HOME would win over HOME if it held an absolute path, so it is given no value here
    // and the share directory falls under the scene's home.
    std::map<std::string, std::optional<std::string>> environment = {{"HOME", scene.home.string()},
                                                                     {"XDG_DATA_HOME", std::nullopt},
                                                                     {"LD_PRELOAD", ZARVO_BROKER_PROBE},
                                                                     {"ZARVO_PROBE_STEPS", c.steps},
                                                                     {"ZARVO_PROBE_SHARE", scene.share().string()},
                                                                     {"ZARVO_PROBE_READY", ready.string()},
                                                                     {"ZARVO_PROBE_GO", go.string()}};
    const char* asan = std::getenv("ASAN_OPTIONS");
    // AddressSanitizer stops a program when another library is loaded ahead of its runtime, as the
    // preloaded probe is. The option is added after those already set: "a=1" becomes
    // "a=1:verify_asan_link_order=0", and with none set it stands alone.
    environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan ? ":" : "") + "verify_asan_link_order=0";
    // The command runs on another thread because it stops at a wait until this one has changed the
    // home. With a deferred launch it would start only at get(), after the read of the FIFO that
    // needs it running.
    std::future<testing::CommandResult> running = std::async(std::launch::async, [environment, &scenario] {
      return testing::runCommand({testing::installedCommand(), "--scenario", scenario.string()},
                                 {.environment = environment});
    });
    std::optional<testing::HeldLock> beside;
    std::optional<testing::FifoRelease> release;
    // Only a probe with this step has a ready line to give, so the other cases go straight to the
    // result.
    if (c.steps.find("wait") != std::string::npos) {
      EXPECT_EQ(testing::readLineFromFifo(ready), "ready");
      if (c.during) c.during(scene);
      // The lock is taken before the probe is let go, so that its remove finds the directory held
      // already.
      if (c.heldBeside) beside.emplace(scene.share(), testing::HeldLock::Kind::shared);
      release.emplace(go);
    }
    // Waits for the command to end. The lock and the release are dropped only after it, since a
    // lock given up sooner could let the removal succeed.
    testing::CommandResult result = running.get();
    release.reset();
    beside.reset();
    std::vector<std::string> lines = probeLines(result.standardError);
    // The loop below indexes both lists with one counter, so differing lengths must end the test
    // here.
    ASSERT_EQ(lines.size(), c.says.size()) << result.standardError;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      EXPECT_TRUE(lines[i].starts_with(c.says[i])) << lines[i] << "\nwhere it should start with\n" << c.says[i];
      if (lines[i].starts_with("flood: answered ")) {
        // The 16 characters cut off are "flood: answered "; of "300 of 300" the word between lands
        // in its own string. The counts start at 0, so a line that does not parse fails the check
        // on sent.
        std::istringstream counts(lines[i].substr(16));
        std::size_t answered = 0, sent = 0;
        std::string of;
        counts >> answered >> of >> sent;
        EXPECT_GT(sent, 0u);
        EXPECT_EQ(answered, sent) << "every request is answered once";
      }
    }
    // Refusals to the probe are no failure of the share: the command still ends with 0 in each
    // case.
    EXPECT_EQ(result.exitStatus, 0) << result.standardError;
    c.after(scene);
    fs::remove_all(scene.home);
    fs::remove_all(scene.outside);
  }
}

}  // namespace
}  // namespace zarvo
