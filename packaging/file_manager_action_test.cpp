// The installed file-manager action (Type=Action, under share/file-manager/actions), read
// and launched by libfm, as PCManFM and PCManFM-Qt read and launch it: which selections
// it is offered for, and what a zarvo-share recording its arguments is given, names of
// every kind included.
#include <libfm/fm-action.h>
#include <libfm/fm.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "testing/command_runner.h"
#include "testing/fifo_line.h"
#include "testing/file_fixtures.h"
#include "testing/odd_file_names.h"
#include "testing/temporary_directory.h"

namespace zarvo {
namespace {

namespace fs = std::filesystem;

FmFileInfo* fileInfoOf(const fs::path& path) {
  FmPath* fmPath = fm_path_new_for_path(path.c_str());
  GError* error = nullptr;
  FmFileInfo* info = fm_file_info_new_from_native_file(fmPath, path.c_str(), &error);
  fm_path_unref(fmPath);
  EXPECT_NE(info, nullptr) << path << ": " << (error ? error->message : "");
  g_clear_error(&error);
  return info;
}

class FileManagerActionTest : public ::testing::Test {
 protected:
  // libfm reads the environment once, at fm_init: the desktop is the suite's
  // installation and an empty home, and zarvo-share the recording one.
  static void SetUpTestSuite() {
    desktop = new testing::TemporaryDirectory;
    fs::create_directories(bin());
    std::ofstream(bin() / "zarvo-share") << "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" << (work() / "arguments").string()
                                         << "'\necho recorded > '" << (work() / "recorded").string() << "'\n";
    fs::permissions(bin() / "zarvo-share", fs::perms::owner_all);
    setenv("XDG_DATA_DIRS", (fs::path(testing::installedPrefix()) / "share").c_str(), 1);
    setenv("XDG_DATA_HOME", (desktop->path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (desktop->path() / "config").c_str(), 1);
    setenv("HOME", desktop->path().c_str(), 1);
    setenv("PATH", (bin().string() + ":" + std::getenv("PATH")).c_str(), 1);
    fm_init(nullptr);
  }
  static void TearDownTestSuite() {
    fm_finalize();
    delete desktop;
  }
  static fs::path work() { return desktop->path() / "work"; }
  static fs::path bin() { return desktop->path() / "bin"; }

  FileManagerActionTest() {
    fs::create_directories(work());
    fs::remove(work() / "recorded");
    fs::remove(work() / "arguments");
    EXPECT_TRUE(testing::makeFifo(work() / "recorded"));
  }

  // The actions offered for `selected`, in the folder `work()`, by their names.
  std::vector<std::string> offered(const std::vector<fs::path>& selected, FmActionMenu** kept) {
    FmActionCache* cache = fm_action_cache_new();
    FmFileInfoList* files = fm_file_info_list_new();
    for (const fs::path& path : selected) {
      FmFileInfo* info = fileInfoOf(path);
      fm_file_info_list_push_tail(files, info);
      fm_file_info_unref(info);
    }
    FmFileInfo* location = fileInfoOf(work());
    *kept = fm_action_get_for_context(cache, location, files);
    fm_file_info_unref(location);
    fm_file_info_list_unref(files);
    g_object_unref(cache);
    std::vector<std::string> names;
    if (*kept == nullptr) return names;
    for (const GList* node = fm_action_menu_get_children(*kept); node != nullptr; node = node->next) {
      if (node->data != nullptr) names.emplace_back(g_app_info_get_name(G_APP_INFO(node->data)));
    }
    return names;
  }

  // Launches the action offered first, as the file manager does on a click, and waits
  // for what the recording zarvo-share was given.
  std::vector<std::string> argumentsOfLaunch(FmActionMenu* menu) {
    GAppInfo* action = G_APP_INFO(fm_action_menu_get_children(menu)->data);
    GError* error = nullptr;
    EXPECT_TRUE(g_app_info_launch(action, nullptr, nullptr, &error)) << (error ? error->message : "");
    g_clear_error(&error);
    if (!testing::readLineFromFifo(work() / "recorded")) return {};
    std::string recorded = testing::readFile(work() / "arguments");
    std::vector<std::string> arguments;
    for (std::size_t start = 0, end; (end = recorded.find('\0', start)) != std::string::npos; start = end + 1) {
      arguments.push_back(recorded.substr(start, end - start));
    }
    return arguments;
  }

  static inline testing::TemporaryDirectory* desktop = nullptr;
};

TEST_F(FileManagerActionTest, SelectionsReachZarvoShareWhole) {
  std::vector<fs::path> odd;
  for (const std::string& name : testing::kOddFileNames) {
    odd.push_back(work() / name);
    std::ofstream(odd.back()) << name;
  }
  fs::create_directory(work() / "a folder");
  struct Case {
    const char* what;
    std::vector<fs::path> selected;
  };
  const Case cases[] = {
      {"one file", {odd.front()}},
      {"every odd name", odd},
      {"a folder and a file", {work() / "a folder", odd.back()}},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    FmActionMenu* menu = nullptr;
    ASSERT_EQ(offered(row.selected, &menu), std::vector<std::string>{"Share with Zarvo"});
    std::vector<std::string> expected{"--notify", "--files", "--"};
    for (const fs::path& path : row.selected) expected.push_back(path.string());
    EXPECT_EQ(argumentsOfLaunch(menu), expected);
    g_object_unref(menu);
  }
}

TEST_F(FileManagerActionTest, NothingIsOfferedForNoSelectionOrWithoutZarvoShare) {
  FmActionMenu* menu = nullptr;
  EXPECT_TRUE(offered({}, &menu).empty());
  if (menu) g_object_unref(menu);
  std::ofstream(work() / "file") << "x";
  // TryExec: a zarvo-share that cannot run is none.
  fs::permissions(bin() / "zarvo-share", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(offered({work() / "file"}, &menu).empty());
  if (menu) g_object_unref(menu);
  fs::permissions(bin() / "zarvo-share", fs::perms::owner_all);
}

}  // namespace
}  // namespace zarvo
