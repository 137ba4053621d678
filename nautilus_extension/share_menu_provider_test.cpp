// The extension loaded as Nautilus loads it (a GTypeModule whose load opens the module
// and calls nautilus_module_initialize, then the types of nautilus_module_list_types),
// given selections made of the test's own NautilusFileInfo objects: whether "Share with
// Zarvo" is offered, and, activated, what a program standing in for zarvo-share was
// given, once the extension has reaped it.
#include <gmodule.h>
#include <gtest/gtest.h>
#include <nautilus-extension.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temporary_directory.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A GTypeModule of the test's, as Nautilus has one for each extension it loads.
struct TestModule {
  GTypeModule parent;
  GModule* library;
  void (*listTypes)(const GType**, int*);
};
struct TestModuleClass {
  GTypeModuleClass parent;
};
G_DEFINE_TYPE(TestModule, test_module, G_TYPE_TYPE_MODULE)

gboolean test_module_load(GTypeModule* base) {
  auto* module = reinterpret_cast<TestModule*>(base);
  module->library =
      g_module_open(ZARVO_NAUTILUS_EXTENSION, static_cast<GModuleFlags>(G_MODULE_BIND_LAZY | G_MODULE_BIND_LOCAL));
  if (module->library == nullptr) return FALSE;
  void (*initialize)(GTypeModule*) = nullptr;
  if (!g_module_symbol(module->library, "nautilus_module_initialize", reinterpret_cast<gpointer*>(&initialize)) ||
      !g_module_symbol(module->library, "nautilus_module_list_types",
                       reinterpret_cast<gpointer*>(&module->listTypes))) {
    return FALSE;
  }
  initialize(base);
  return TRUE;
}

void test_module_unload(GTypeModule*) {}
void test_module_init(TestModule*) {}
void test_module_class_init(TestModuleClass* klass) {
  G_TYPE_MODULE_CLASS(klass)->load = test_module_load;
  G_TYPE_MODULE_CLASS(klass)->unload = test_module_unload;
}

// A file of a selection: only its location, which is all a menu provider should need.
struct TestFileInfo {
  GObject parent;
  GFile* location;
};
struct TestFileInfoClass {
  GObjectClass parent;
};
void test_file_info_interface_init(NautilusFileInfoInterface* iface) {
  iface->get_location = [](NautilusFileInfo* info) {
    return G_FILE(g_object_ref(reinterpret_cast<TestFileInfo*>(info)->location));
  };
}
G_DEFINE_TYPE_WITH_CODE(TestFileInfo, test_file_info, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(NAUTILUS_TYPE_FILE_INFO, test_file_info_interface_init))
void test_file_info_init(TestFileInfo*) {}
void test_file_info_class_init(TestFileInfoClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    g_object_unref(reinterpret_cast<TestFileInfo*>(object)->location);
    G_OBJECT_CLASS(test_file_info_parent_class)->finalize(object);
  };
}

GObject* fileInfoAt(GFile* location) {
  auto* info = static_cast<TestFileInfo*>(g_object_new(test_file_info_get_type(), nullptr));
  info->location = location;
  return G_OBJECT(info);
}

std::string contentsOf(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ShareMenuProviderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Locations of other schemes are GIO's own, with no gvfs daemon asked.
    g_setenv("GIO_USE_VFS", "local", TRUE);
    // As in Nautilus, whose D-Bus connection's socket makes GLib ignore SIGPIPE.
    g_type_class_unref(g_type_class_ref(G_TYPE_SOCKET));
    // A critical message or warning of the extension's, or of GLib's about it, fails.
    g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
    module = static_cast<GTypeModule*>(g_object_new(test_module_get_type(), nullptr));
    ASSERT_TRUE(g_type_module_use(module)) << g_module_error();
    g_type_module_set_name(module, "zarvo-share-nautilus");
  }

  ShareMenuProviderTest() {
    const GType* types = nullptr;
    int count = 0;
    reinterpret_cast<TestModule*>(module)->listTypes(&types, &count);
    EXPECT_EQ(count, 1);
    if (count > 0) provider = g_object_new(types[0], nullptr);
    // Stands in for zarvo-share: keeps its arguments and its standard input, then its
    // process id (moved into place whole), and ends.
    std::ofstream(work.path() / "record") << "#!/bin/sh\ncd '" << work.path().string()
                                          << "'\nprintf '%s\\0' \"$@\" > arguments\n"
                                             "cat > paths\necho $$ > pid.new && mv pid.new pid\n";
    fs::permissions(work.path() / "record", fs::perms::owner_all);
    g_setenv("ZARVO_TEST_SHARE_COMMAND", (work.path() / "record").c_str(), TRUE);
  }
  ~ShareMenuProviderTest() override {
    g_unsetenv("ZARVO_TEST_SHARE_COMMAND");
    if (provider) g_object_unref(provider);
  }

  // The items offered for a selection at `locations`.
  GList* itemsFor(const std::vector<GFile*>& locations) {
    GList* files = nullptr;
    for (GFile* location : locations) files = g_list_prepend(files, fileInfoAt(location));
    files = g_list_reverse(files);
    EXPECT_TRUE(NAUTILUS_IS_MENU_PROVIDER(provider));
    GList* items = nautilus_menu_provider_get_file_items(NAUTILUS_MENU_PROVIDER(provider), files);
    g_list_free_full(files, g_object_unref);
    return items;
  }

  // Runs the main loop, as Nautilus's runs, until the process that the extension started
  // has recorded what it was given and has been reaped: gone from /proc, as no zombie is.
  // A guard ends a loop that would wait for ever.
  bool runUntilReaped() {
    bool guardFired = false;
    guint guard = g_timeout_add_seconds(
        120,
        [](gpointer fired) {
          *static_cast<bool*>(fired) = true;
          return G_SOURCE_REMOVE;
        },
        &guardFired);
    auto reaped = [&] {
      if (!fs::exists(work.path() / "pid")) return false;
      return !fs::exists("/proc/" +
                         contentsOf(work.path() / "pid").substr(0, contentsOf(work.path() / "pid").find('\n')));
    };
    while (!reaped() && !guardFired) g_main_context_iteration(nullptr, TRUE);
    if (!guardFired) g_source_remove(guard);
    return !guardFired;
  }

  void forgetTheRecord() {
    for (const char* name : {"arguments", "paths", "pid"}) fs::remove(work.path() / name);
  }

  static inline GTypeModule* module = nullptr;
  zarvo::testing::TemporaryDirectory work;
  gpointer provider = nullptr;
};

TEST_F(ShareMenuProviderTest, SelectionsOfLocalFilesAreOfferedAndReachTheShareWhole) {
  const fs::path dir = work.path() / "selected";
  fs::create_directory(dir);
  auto local = [&](const std::string& name) { return (dir / name).string(); };
  std::vector<std::string> many;
  for (int i = 0; i < 30'000; ++i)
    many.push_back(local("a file with a name of some length, number " + std::to_string(i)));
  struct Case {
    const char* what;
    std::vector<std::string> local;  // Paths; a row's URIs of other schemes go in `other`.
    std::vector<std::string> other;
    bool offered;
  };
  const Case cases[] = {
      {"one file", {local("a.pdf")}, {}, true},
      {"many", {local("a"), local("b c"), local("d")}, {}, true},
      {"a folder", {dir.string()}, {}, true},
      {"a name with a line break", {local("new\nline"), local("\n")}, {}, true},
      {"leading dashes", {local("-x"), local("--files-from"), "/--"}, {}, true},
      {"quotes and shell words", {local("'s'"), local("\"d\""), local("$HOME & `x`; *")}, {}, true},
      {"beyond ASCII", {local("caf\xc3\xa9 \xe2\x9c\x93")}, {}, true},
      {"a name that is not UTF-8, passed on for zarvo-share to refuse", {local("caf\xe9")}, {}, true},
      {"30,000 items", many, {}, true},
      {"an sftp: item among local ones", {local("a"), local("b")}, {"sftp://host/c"}, false},
      {"a trash: item", {}, {"trash:///a"}, false},
      {"a recent: item", {local("a")}, {"recent:///0123"}, false},
      {"nothing", {}, {}, false},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.what);
    forgetTheRecord();
    std::vector<GFile*> locations;
    std::string expected;
    for (const std::string& path : row.local) {
      locations.push_back(g_file_new_for_path(path.c_str()));
      expected += path + '\0';
    }
    // A non-local item in the middle of the selection.
    for (const std::string& uri : row.other) {
      locations.insert(locations.begin() + static_cast<long>(locations.size() / 2), g_file_new_for_uri(uri.c_str()));
    }
    GList* items = itemsFor(locations);
    if (!row.offered) {
      EXPECT_EQ(items, nullptr);
      continue;
    }
    ASSERT_EQ(g_list_length(items), 1u);
    auto* item = NAUTILUS_MENU_ITEM(items->data);
    g_autofree char* label = nullptr;
    g_object_get(item, "label", &label, nullptr);
    EXPECT_STREQ(label, "Share with Zarvo");
    nautilus_menu_item_activate(item);
    // Nautilus lets go of its items once the menu is gone, before the share ends.
    nautilus_menu_item_list_free(items);
    ASSERT_TRUE(runUntilReaped()) << "the process the item started was never reaped";
    EXPECT_EQ(contentsOf(work.path() / "arguments"), "--notify\0--files-from\0-\0"s);
    std::string paths = contentsOf(work.path() / "paths");
    EXPECT_EQ(paths.size(), expected.size());
    EXPECT_TRUE(paths == expected) << "the paths received differ from the selection's";
  }
}

// A share that reads its list only later keeps nothing waiting: the item's activation
// returns with the list, larger than a pipe holds, not yet written.
TEST_F(ShareMenuProviderTest, ActivatingWaitsForNoReader) {
  const fs::path go = work.path() / "go";
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::ofstream(work.path() / "record", std::ios::trunc)
      << "#!/bin/sh\ncd '" << work.path().string() << "'\nread line < go\ncat > paths\n"
      << "echo $$ > pid.new && mv pid.new pid\n";
  std::vector<GFile*> locations;
  std::string expected;
  for (int i = 0; i < 30'000; ++i) {
    expected += "/a/long/enough/path/" + std::to_string(i) + '\0';
    locations.push_back(g_file_new_for_path(("/a/long/enough/path/" + std::to_string(i)).c_str()));
  }
  GList* items = itemsFor(locations);
  ASSERT_EQ(g_list_length(items), 1u);
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(items->data));
  nautilus_menu_item_list_free(items);
  // Here only if the activation returned: now the reader may read.
  std::ofstream(go) << "go\n";
  ASSERT_TRUE(runUntilReaped());
  EXPECT_TRUE(contentsOf(work.path() / "paths") == expected);
}

// A share that ends without reading its list (a refusal) leaves Nautilus as it was: the
// write fails, the pipe is closed, and the process is reaped.
TEST_F(ShareMenuProviderTest, AShareThatReadsNothingIsReapedAllTheSame) {
  std::ofstream(work.path() / "record", std::ios::trunc)
      << "#!/bin/sh\necho $$ > '" << (work.path() / "pid.new").string() << "' && mv '"
      << (work.path() / "pid.new").string() << "' '" << (work.path() / "pid").string() << "'\nexit 2\n";
  std::vector<GFile*> locations;
  // More than a pipe holds.
  for (int i = 0; i < 30'000; ++i)
    locations.push_back(g_file_new_for_path(("/a/long/enough/path/" + std::to_string(i)).c_str()));
  GList* items = itemsFor(locations);
  ASSERT_EQ(g_list_length(items), 1u);
  nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(items->data));
  nautilus_menu_item_list_free(items);
  ASSERT_TRUE(runUntilReaped());
}

}  // namespace
