#include "share_menu_provider.h"

#include <gio/gunixoutputstream.h>
#include <glib-unix.h>
#include <string.h>

struct _ZarvoShareMenuProvider {
  GObject parent_instance;
};

static void zarvo_share_menu_provider_menu_provider_init(NautilusMenuProviderInterface* iface);

G_DEFINE_DYNAMIC_TYPE_EXTENDED(ZarvoShareMenuProvider, zarvo_share_menu_provider, G_TYPE_OBJECT, G_TYPE_FLAG_FINAL,
                               G_IMPLEMENT_INTERFACE_DYNAMIC(NAUTILUS_TYPE_MENU_PROVIDER,
                                                             zarvo_share_menu_provider_menu_provider_init))

// The command that shares: the installed zarvo-share, or, for the tests alone, a program
// standing in for it.
static const char* share_command(void) {
  const char* command = g_getenv("ZARVO_TEST_SHARE_COMMAND");
  return command != NULL && *command != '\0' ? command : ZARVO_SHARE_COMMAND;
}

// The selection's local paths, each ending in NUL, as --files-from reads them; NULL when
// an item has no local path (a location of sftp:, trash: or recent: that no file of this
// machine stands for), which a share could not take.
static GBytes* selection_as_file_list(GList* files) {
  GByteArray* list = g_byte_array_new();
  for (GList* node = files; node != NULL; node = node->next) {
    g_autoptr(GFile) location = nautilus_file_info_get_location(NAUTILUS_FILE_INFO(node->data));
    g_autofree char* path = location != NULL ? g_file_get_path(location) : NULL;
    if (path == NULL) {
      g_byte_array_unref(list);
      return NULL;
    }
    g_byte_array_append(list, (const guint8*)path, (guint)strlen(path) + 1);  // With its NUL.
  }
  return g_byte_array_free_to_bytes(list);
}

static void unref_list(gpointer list, GClosure* closure) {
  (void)closure;
  g_bytes_unref(list);
}

// On the main loop, once the list is written, or the write failed because zarvo-share
// ended without reading it all (having told why; Nautilus, whose D-Bus connection makes
// GLib ignore SIGPIPE, sees EPIPE): closing the pipe ends the list. `list` was kept alive
// for the write.
static void list_written(GObject* stream, GAsyncResult* result, gpointer list) {
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, NULL, NULL);
  g_output_stream_close(G_OUTPUT_STREAM(stream), NULL, NULL);
  g_bytes_unref(list);
}

// On the main loop, when the share has ended: reaped, and forgotten.
static void share_ended(GObject* process, GAsyncResult* result, gpointer data) {
  (void)data;
  g_subprocess_wait_finish(G_SUBPROCESS(process), result, NULL);
  g_object_unref(process);
}

static void share_activated(NautilusMenuItem* item, gpointer data) {
  (void)item;
  GBytes* list = data;
  // Started directly, never through a shell. What it prints is zarvo-share's to the
  // user, who --notify tells: none of it goes to Nautilus's log.
  GSubprocess* process = g_subprocess_new(
      G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE, NULL,
      share_command(), "--notify", "--files-from", "-", NULL);
  if (process == NULL) return;
  GOutputStream* input = g_subprocess_get_stdin_pipe(process);
  // A list larger than the pipe holds is written as zarvo-share reads it, a piece each
  // time the pipe has room, and never waits.
  g_unix_set_fd_nonblocking(g_unix_output_stream_get_fd(G_UNIX_OUTPUT_STREAM(input)), TRUE, NULL);
  gsize size = 0;
  gconstpointer bytes = g_bytes_get_data(list, &size);
  g_output_stream_write_all_async(input, bytes, size, G_PRIORITY_DEFAULT, NULL, list_written, g_bytes_ref(list));
  g_subprocess_wait_async(process, NULL, share_ended, NULL);
}

static GList* zarvo_share_menu_provider_get_file_items(NautilusMenuProvider* provider, GList* files) {
  (void)provider;
  if (files == NULL) return NULL;
  GBytes* list = selection_as_file_list(files);
  if (list == NULL) return NULL;
  NautilusMenuItem* item =
      nautilus_menu_item_new("ZarvoShare::share", "Share with Zarvo", "Share the selection with Zarvo", NULL);
  // The list lives as long as the item.
  g_signal_connect_data(item, "activate", G_CALLBACK(share_activated), list, unref_list, 0);
  return g_list_append(NULL, item);
}

static void zarvo_share_menu_provider_menu_provider_init(NautilusMenuProviderInterface* iface) {
  iface->get_file_items = zarvo_share_menu_provider_get_file_items;
}

static void zarvo_share_menu_provider_init(ZarvoShareMenuProvider* self) { (void)self; }

static void zarvo_share_menu_provider_class_init(ZarvoShareMenuProviderClass* klass) { (void)klass; }

static void zarvo_share_menu_provider_class_finalize(ZarvoShareMenuProviderClass* klass) { (void)klass; }

void zarvo_share_menu_provider_register(GTypeModule* module) { zarvo_share_menu_provider_register_type(module); }
