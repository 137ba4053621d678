// Collection under load, through the real controller and the substitute host: shares
// of thousands of attachments of every kind, delivered from many host threads in a
// random order with random small delays, some inside their request and some with
// nothing to deliver, over many runs with different seeds. Every run must hand off
// exactly the payloads that were produced, in attachment order, and complete the
// request once; runs at the same time (several appearances, several hosts, many open
// completions at once) must lose nothing and share no file name.
//
// Each run's script comes from a seed. The first seed is random unless
// ZARVO_STRESS_SEED gives it; run r uses the first seed + r, and every failure names
// its run's seed, so ZARVO_STRESS_SEED=<that seed> replays that script first. The
// deliveries' interleaving is the threads' own and is not replayed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "handoff_format/hand_off_link.h"
#include "handoff_format/manifest_schema.h"
#include "platform/main_queue.h"
#include "platform/workspace.h"
#include "shell/share_view_controller.h"
#include "testing/file_fixtures.h"
#include "testing/main_queue_runner.h"
#include "testing/parsed_url.h"
#include "testing/reference_checks.h"
#include "testing/run_extension.h"
#include "testing/temporary_data_home.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::readFile;
using testing::TemporaryDataHome;

// What one attachment must become in the manifest.
struct ExpectedPayload {
  enum class Kind { none, file, stored, text, link };
  Kind kind = Kind::none;
  std::string value{};      // file: the path; stored: the bytes; text and link: the string.
  std::string extension{};  // stored: the stored file's extension.
  bool requested = true;    // Whether the extension asks the host for it at all.
};

struct StressShare {
  std::uint64_t seed = 0;
  HostScript script{};
  std::vector<ExpectedPayload> expected{};  // One per attachment, in attachment order.
};

constexpr int kAttachmentKinds = 11;

// Attachment `index` of kind `kind`: what the host presents and what it must become.
std::pair<ProviderScript, ExpectedPayload> attachment(std::size_t index, int kind) {
  using Kind = ExpectedPayload::Kind;
  const std::string n = std::to_string(index);
  switch (kind) {
    case 0: {
      std::string text = "text " + n + " with \"quotes\", a \\ and \xc3\xa9\n";
      return {{.types = {"public.plain-text"}, .item = LoadedItem(text)}, {Kind::text, text}};
    }
    case 1: {
      std::string text = "attributed " + n;
      return {{.types = {"public.plain-text"}, .item = LoadedItem(NSAttributedString(text))}, {Kind::text, text}};
    }
    case 2: {
      std::string path = "/shared/folder " + n + "/report.pdf";
      return {{.types = {"public.file-url"}, .item = LoadedItem(URL::fileURLWithPath(path))}, {Kind::file, path}};
    }
    case 3: {
      std::string link = "https://example.com/items/" + n + "?page=" + n + "#top";
      return {{.types = {"public.url"}, .item = LoadedItem(testing::parsedURL(link))}, {Kind::link, link}};
    }
    case 4: {
      std::string bytes = std::string("\x89PNG\r\n\x1a\n\0", 9) + n;
      return {{.types = {"public.png", "public.data"}, .data = Data::fromString(bytes)}, {Kind::stored, bytes, "png"}};
    }
    case 5: {
      std::string bytes = "raw bytes of an unknown type " + n;
      return {{.types = {"com.example.stress-raw"}, .data = Data::fromString(bytes)}, {Kind::stored, bytes, "dat"}};
    }
    case 6:  // Present but empty: stored as an empty file.
      return {{.types = {"public.data"}, .data = Data()}, {Kind::stored, "", "dat"}};
    case 7:  // A text load that fails.
      return {{.types = {"public.plain-text"}, .error = true}, {}};
    case 8:  // A data load that delivers nothing.
      return {{.types = {"public.png"}}, {}};
    case 9:  // A URL load that delivers an object of another kind.
      return {{.types = {"public.url"}, .item = LoadedItem(OtherItem{"NSNumber"})}, {}};
    default:  // No registered type: nothing to ask for, reported inside the load.
      return {{.types = {}}, {.requested = false}};
  }
}

// A share of `attachments` attachments of random kinds, spread over input items of
// random sizes (with a few items that have no attachments), each delivered after 0 to
// 2 ms or, now and then, inside its request. The first attachment always gives a
// payload, so that the items' own text never comes into play.
StressShare makeShare(std::size_t attachments, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<int> kinds(0, kAttachmentKinds - 1);
  std::uniform_int_distribution<int> delays(0, 2);
  std::uniform_int_distribution<std::size_t> itemSizes(1, 64);
  std::bernoulli_distribution synchronous(0.1);
  std::bernoulli_distribution emptyItem(0.05);

  StressShare share{.seed = seed};
  share.script.deliveryThreads = std::uniform_int_distribution<std::size_t>(8, 16)(random);
  std::vector<ItemScript> items;
  while (share.expected.size() < attachments) {
    if (emptyItem(random)) {
      // Its text is never used: other attachments give payloads.
      items.push_back({.attributedContentText = "a caption that is not shared"});
      continue;
    }
    std::vector<ProviderScript> providers;
    std::size_t size = std::min(itemSizes(random), attachments - share.expected.size());
    for (std::size_t i = 0; i < size; ++i) {
      int kind = share.expected.empty() ? std::uniform_int_distribution<int>(0, 6)(random) : kinds(random);
      auto [provider, expected] = attachment(share.expected.size(), kind);
      provider.delay = std::chrono::milliseconds(delays(random));
      provider.synchronous = synchronous(random);
      providers.push_back(std::move(provider));
      share.expected.push_back(std::move(expected));
    }
    items.push_back({.attachments = std::move(providers)});
  }
  share.script.inputItems = std::move(items);
  return share;
}

// The first run's seed; run r of a test uses it + r.
std::uint64_t firstSeed() {
  if (const char* given = std::getenv("ZARVO_STRESS_SEED"); given != nullptr && given[0] != '\0') {
    return std::stoull(given);
  }
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32) | device();
}

// Printed as each test starts as well as in every failure: a ThreadSanitizer report
// ends the process before any failure message could name the seed.
std::uint64_t announcedFirstSeed() {
  std::uint64_t seed = firstSeed();
  std::cerr << "stress: first seed " << seed << "; run r uses " << seed
            << " + r (replay with ZARVO_STRESS_SEED=<seed>)\n";
  return seed;
}

std::string seedTrace(std::uint64_t seed) {
  return "seed " + std::to_string(seed) + " (replay: ZARVO_STRESS_SEED=" + std::to_string(seed) + ")";
}

// Whether `strings` is exactly `expected`, naming the first difference.
::testing::AssertionResult sameStrings(const char* member, const json& strings,
                                       const std::vector<std::string>& expected) {
  if (!strings.is_array()) return ::testing::AssertionFailure() << "\"" << member << "\" is not an array";
  for (std::size_t i = 0; i < std::max(strings.size(), expected.size()); ++i) {
    if (i >= strings.size()) {
      return ::testing::AssertionFailure() << "\"" << member << "\" lacks entry " << i << ": " << expected[i];
    }
    if (i >= expected.size()) {
      return ::testing::AssertionFailure() << "\"" << member << "\" has an extra entry " << i << ": " << strings[i];
    }
    if (!strings[i].is_string() || strings[i].get<std::string>() != expected[i]) {
      return ::testing::AssertionFailure()
             << "\"" << member << "\"[" << i << "] is " << strings[i] << ", expected " << json(expected[i]);
    }
  }
  return ::testing::AssertionSuccess();
}

// Whether the manifest at `path` lists exactly the payloads of `expected`, in order,
// each stored file holding its attachment's bytes. Adds the stored files to `stored`.
::testing::AssertionResult manifestHolds(const fs::path& path, const std::vector<ExpectedPayload>& expected,
                                         const fs::path& shareDirectory, std::vector<fs::path>& stored) {
  using Kind = ExpectedPayload::Kind;
  json manifest = json::parse(readFile(path), nullptr, /*allow_exceptions=*/false);
  if (!manifest.is_object() || manifest.size() != 4 || !manifest.contains("version") || !manifest.contains("files") ||
      !manifest.contains("text") || !manifest.contains("urls")) {
    return ::testing::AssertionFailure() << path << " is not a manifest of exactly four members";
  }
  if (!manifest["version"].is_number_integer() || manifest["version"] != kManifestVersion) {
    return ::testing::AssertionFailure() << "version is " << manifest["version"];
  }
  std::vector<std::string> texts, links;
  std::vector<const ExpectedPayload*> files;
  for (const ExpectedPayload& payload : expected) {
    if (payload.kind == Kind::text) texts.push_back(payload.value);
    if (payload.kind == Kind::link) links.push_back(payload.value);
    if (payload.kind == Kind::file || payload.kind == Kind::stored) files.push_back(&payload);
  }
  if (auto result = sameStrings("text", manifest["text"], texts); !result) return result;
  if (auto result = sameStrings("urls", manifest["urls"], links); !result) return result;

  const json& listed = manifest["files"];
  if (!listed.is_array() || listed.size() != files.size()) {
    return ::testing::AssertionFailure() << "\"files\" has " << listed.size() << " entries, expected " << files.size();
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!listed[i].is_string()) return ::testing::AssertionFailure() << "\"files\"[" << i << "] is not a string";
    fs::path file = listed[i].get<std::string>();
    const ExpectedPayload& payload = *files[i];
    if (payload.kind == Kind::file) {
      if (file != payload.value) {
        return ::testing::AssertionFailure() << "\"files\"[" << i << "] is " << file << ", expected " << payload.value;
      }
      continue;
    }
    if (file.parent_path() != shareDirectory ||
        testing::referenceStoredFileExtension(file.filename().string(), testing::UUIDKind::random) !=
            payload.extension) {
      return ::testing::AssertionFailure() << "\"files\"[" << i << "] is " << file << ", expected a stored ."
                                           << payload.extension << " file in " << shareDirectory;
    }
    if (!fs::is_regular_file(file) || readFile(file) != payload.value) {
      return ::testing::AssertionFailure() << "\"files\"[" << i << "] " << file << " does not hold its attachment's "
                                           << payload.value.size() << " bytes";
    }
    stored.push_back(file);
  }
  return ::testing::AssertionSuccess();
}

// Checks the record of one host that ran `share` `runs` times (`viewDidAppear` once per
// run), each run handing off through the host, which answered `hostOpens`. Returns
// every file that the runs' links and manifests name: the manifests and stored files.
std::vector<fs::path> expectRunsHandedOffWhole(const HostRecord& record, const StressShare& share, int runs,
                                               const fs::path& shareDirectory,
                                               HostOpens hostOpens = HostOpens::opened) {
  SCOPED_TRACE(seedTrace(share.seed));
  const auto expectedRuns = static_cast<std::size_t>(runs);
  EXPECT_EQ(record.completions.size(), expectedRuns) << "each run completes the request exactly once";
  for (const HostCompletion& completion : record.completions) {
    EXPECT_TRUE(completion.itemsNone);
    EXPECT_FALSE(completion.mainThread) << "the open completion runs on the host's thread";
  }
  EXPECT_EQ(record.handlersGiven, record.handlersCalled) << "every handler given to the host was called";

  std::map<std::int64_t, std::size_t> requestsPerAttachment;
  for (const HostRequest& request : record.requests) ++requestsPerAttachment[request.attachment];
  for (std::size_t i = 0; i < share.expected.size(); ++i) {
    std::size_t requests = share.expected[i].requested ? expectedRuns : 0;
    auto found = requestsPerAttachment.find(static_cast<std::int64_t>(i));
    std::size_t made = found == requestsPerAttachment.end() ? 0 : found->second;
    if (made != requests) {
      ADD_FAILURE() << "attachment " << i << " was requested " << made << " times, expected " << requests;
      break;
    }
  }

  EXPECT_EQ(record.hostOpened.size(), expectedRuns) << "one link per run";
  if (hostOpens == HostOpens::opened) {
    EXPECT_TRUE(record.workspaceOpened.empty());
  } else {
    EXPECT_EQ(std::multiset<std::string>(record.workspaceOpened.begin(), record.workspaceOpened.end()),
              std::multiset<std::string>(record.hostOpened.begin(), record.hostOpened.end()))
        << "the workspace is asked once with each link the host could not open";
  }

  std::vector<fs::path> named;
  for (const std::string& link : record.hostOpened) {
    fs::path manifest = manifestPathOfHandOffLink(link).value_or("");
    EXPECT_EQ(manifest.parent_path(), shareDirectory) << link;
    EXPECT_TRUE(testing::referenceIsManifestName(manifest.filename().string(), testing::UUIDKind::random)) << link;
    EXPECT_TRUE(manifestHolds(manifest, share.expected, shareDirectory, named)) << link;
    named.push_back(manifest);
  }
  return named;
}

// No two runs share a file name, and the share directory holds exactly the files that
// the runs' manifests name.
void expectDistinctAndAllThere(const std::vector<fs::path>& named, const TemporaryDataHome& home) {
  std::set<std::string> names;
  for (const fs::path& file : named) names.insert(file.filename().string());
  EXPECT_EQ(names.size(), named.size()) << "two files of the runs share a name";
  std::set<std::string> entries = home.shareDirectoryEntries();
  EXPECT_EQ(entries.size(), names.size()) << "the share directory holds other files than those handed off";
  for (const std::string& name : names) {
    if (!entries.contains(name)) {
      ADD_FAILURE() << name << " is named by a run but missing from the share directory";
      break;
    }
  }
}

void runWhole(std::size_t attachments, int runs) {
  std::uint64_t seed = announcedFirstSeed();
  for (int run = 0; run < runs; ++run, ++seed) {
    SCOPED_TRACE(seedTrace(seed));
    TemporaryDataHome home;
    StressShare share = makeShare(attachments, seed);
    testing::ExtensionRun result = testing::runExtension(share.script, {.timeout = std::chrono::minutes(2)});
    ASSERT_TRUE(result.finished);
    expectDistinctAndAllThere(expectRunsHandedOffWhole(result.record, share, 1, home.shareDirectory()), home);
    if (::testing::Test::HasFailure()) return;  // One failed seed says enough; the rest would repeat it.
  }
}

TEST(StressTest, TenThousandMixedAttachmentsArriveWholeAndInAttachmentOrder) { runWhole(10000, 3); }

TEST(StressTest, ManyThousandAttachmentSharesWithDifferentSeedsArriveWhole) { runWhole(1000, 20); }

TEST(StressTest, SeveralAppearancesEachHandOffTheirOwnCompleteManifest) {
  std::uint64_t seed = announcedFirstSeed();
  for (int appearances : {2, 3, 8}) {
    SCOPED_TRACE(appearances);
    TemporaryDataHome home;
    StressShare share = makeShare(1000, seed++);
    share.script.appearances = appearances;
    testing::ExtensionRun result = testing::runExtension(share.script, {.timeout = std::chrono::minutes(2)});
    ASSERT_TRUE(result.finished);
    expectDistinctAndAllThere(expectRunsHandedOffWhole(result.record, share, appearances, home.shareDirectory()), home);
  }
}

// Several hosts in one process at once, each with its own pool, its own controller and
// its own share, all storing into the one share directory while the others deliver.
TEST(StressTest, SeveralHostsAtOnceShareIntoOneDirectoryWithoutCollisions) {
  std::uint64_t seed = announcedFirstSeed();
  TemporaryDataHome home;
  std::vector<StressShare> shares;
  for (int i = 0; i < 3; ++i) shares.push_back(makeShare(1000, seed + static_cast<std::uint64_t>(i)));

  std::vector<HostRecord> records;
  {
    std::vector<std::unique_ptr<SubstituteHost>> hosts;
    for (const StressShare& share : shares) hosts.push_back(std::make_unique<SubstituteHost>(share.script));
    std::shared_ptr<NSWorkspace> previous = NSWorkspace::sharedWorkspace();
    NSWorkspace::setSharedWorkspace(hosts[0]->recordingWorkspace(false));
    for (const auto& host : hosts) host->presentExtension(ShareViewController::initWithNibName(std::nullopt, nullptr));
    testing::runMainQueueUntil(
        [&hosts] { return std::ranges::all_of(hosts, [](const auto& host) { return host->finished(); }); },
        std::chrono::minutes(2));
    for (const auto& host : hosts) records.push_back(host->record());
    hosts.clear();
    NSWorkspace::setSharedWorkspace(previous);
  }
  MainQueue::shared().runUntilIdle();

  std::vector<fs::path> named;
  for (std::size_t i = 0; i < shares.size(); ++i) {
    std::vector<fs::path> files = expectRunsHandedOffWhole(records[i], shares[i], 1, home.shareDirectory());
    named.insert(named.end(), files.begin(), files.end());
  }
  expectDistinctAndAllThere(named, home);
}

// Fifty runs of one controller whose open completions the host calls from its pool
// threads, many at the same moment: whether the host opens the links or the workspace
// is asked from those threads, every run completes once and loses nothing.
TEST(StressTest, FiftyOpenCompletionsAtOnceEachCompleteTheirRunOnce) {
  std::uint64_t seed = announcedFirstSeed();
  for (HostOpens opens : {HostOpens::opened, HostOpens::notOpened}) {
    for (int repeat = 0; repeat < 3; ++repeat) {
      SCOPED_TRACE(opens == HostOpens::opened ? "the host opens" : "the host cannot open; the workspace is asked");
      TemporaryDataHome home;
      StressShare share = makeShare(24, seed++);
      share.script.appearances = 50;
      share.script.hostOpens = opens;
      testing::ExtensionRun result = testing::runExtension(share.script, {.timeout = std::chrono::minutes(2)});
      ASSERT_TRUE(result.finished);
      expectDistinctAndAllThere(expectRunsHandedOffWhole(result.record, share, 50, home.shareDirectory(), opens), home);
    }
  }
}

}  // namespace
}  // namespace zarvo
