// zarvo-workspace-open URI: the desktop's application registry, for the workspace.
//
// Asks GIO for the default application of the URI's scheme (the XDG MIME Applications
// rules: mimeapps.list in the user's and the system's directories, then the desktop
// entries that declare x-scheme-handler/<scheme>) and starts it with the URI, as the
// desktop's own launchers do: detached, in a session of its own, its standard streams
// on /dev/null. The application belongs to the desktop from then on, not to whoever
// asked: it never holds the caller's pipes open, and no time-out or signal that ends
// the caller reaches it. It answers as soon as the application has started, as
// NSWorkspace does; whether it then takes the link is the application's business. A
// program of its own, so that only a share that needs the workspace pays for loading
// GIO.
//
// Exit status: 0 an application was started for the URI (or activated over D-Bus);
// 1 it could not be started; 3 no application handles the scheme; 2 a usage error.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "helpers/workspace_open_status.h"

namespace {

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "zarvo-workspace-open: %s: %s\n", what, why);
  return zarvo::kApplicationNotStarted;
}

// In the application's process, before it runs: a session of its own, so that it is
// in no process group or terminal of the caller's.
void detach(gpointer) { ::setsid(); }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarvo-workspace-open URI\n");
    return zarvo::kWorkspaceOpenUsage;
  }
  const char* uri = argv[1];
  char* scheme = g_uri_parse_scheme(uri);
  if (scheme == nullptr) return fail(uri, "is not a URI with a scheme");
  GAppInfo* application = g_app_info_get_default_for_uri_scheme(scheme);
  if (application == nullptr) {
    std::fprintf(stderr, "zarvo-workspace-open: no application handles %s: links\n", scheme);
    g_free(scheme);
    return zarvo::kNoApplicationForTheScheme;
  }
  g_free(scheme);

  GList uris = {const_cast<char*>(uri), nullptr, nullptr};
  GError* error = nullptr;
  gboolean launched;
  if (G_IS_DESKTOP_APP_INFO(application)) {
    // Its own /dev/null for each stream: GLib closes a descriptor it was given once it
    // is moved into place, so one descriptor for all three would leave two closed.
    int streams[3];
    for (int i = 0; i < 3; ++i) streams[i] = ::open("/dev/null", (i == 0 ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
    // Without G_SPAWN_DO_NOT_REAP_CHILD, GLib starts the application through an
    // intermediate child, so it is not even this program's child.
    launched = g_desktop_app_info_launch_uris_as_manager_with_fds(G_DESKTOP_APP_INFO(application), &uris, nullptr,
                                                                  G_SPAWN_SEARCH_PATH, detach, nullptr, nullptr,
                                                                  nullptr, streams[0], streams[1], streams[2], &error);
    for (int stream : streams) {
      if (stream >= 0) ::close(stream);
    }
  } else {
    launched = g_app_info_launch_uris(application, &uris, nullptr, &error);
  }
  const char* name = g_app_info_get_id(application) != nullptr ? g_app_info_get_id(application) : "the application";
  int status =
      launched ? zarvo::kApplicationStarted : fail(name, error != nullptr ? error->message : "cannot be started");
  g_clear_error(&error);
  g_object_unref(application);
  return status;
}
