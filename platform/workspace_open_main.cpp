// zarvo-workspace-open URI: the desktop's application registry, for the workspace.
//
// Asks GIO for the default application of the URI's scheme (the XDG MIME Applications
// rules: mimeapps.list in the user's and the system's directories, then the desktop
// entries that declare x-scheme-handler/<scheme>), starts it with the URI, and waits
// for it, so that what it does is over when this ends, like xdg-open's own handler.
// Its standard output goes to this program's standard error (the workspace's caller
// reads only what it prints itself), and it stays in this program's process group, so
// the caller that ends the group ends it too. A program of its own, so that only a
// share that needs the workspace pays for loading GIO.
//
// Exit status: 0 the application ran and exited with status 0 (or was started by
// D-Bus activation, which gives nothing to wait for); 1 no application handles the
// scheme, it could not be started, or it failed; 2 a usage error.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace {

void recordPid(GDesktopAppInfo*, GPid pid, gpointer data) { *static_cast<GPid*>(data) = pid; }

int fail(const char* what, const char* why) {
  std::fprintf(stderr, "zarvo-workspace-open: %s: %s\n", what, why);
  return 1;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarvo-workspace-open URI\n");
    return 2;
  }
  const char* uri = argv[1];
  char* scheme = g_uri_parse_scheme(uri);
  if (scheme == nullptr) return fail(uri, "is not a URI with a scheme");
  GAppInfo* application = g_app_info_get_default_for_uri_scheme(scheme);
  if (application == nullptr) {
    std::fprintf(stderr, "zarvo-workspace-open: no application handles %s: links\n", scheme);
    g_free(scheme);
    return 1;
  }
  g_free(scheme);

  GList uris = {const_cast<char*>(uri), nullptr, nullptr};
  GError* error = nullptr;
  GPid pid = 0;
  gboolean launched;
  if (G_IS_DESKTOP_APP_INFO(application)) {
    // The application's standard output is a copy of our standard error above the
    // standard three, and its standard error is ours, inherited (-1): GLib closes a
    // descriptor it was given once it is moved into place, so naming our own 2 for
    // both streams would leave the application with no standard error at all.
    int output = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(application), &uris, nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr, nullptr, recordPid, &pid,
        /*stdin_fd=*/-1, /*stdout_fd=*/output, /*stderr_fd=*/-1, &error);
    if (output >= 0) ::close(output);
  } else {
    launched = g_app_info_launch_uris(application, &uris, nullptr, &error);
  }
  const char* name = g_app_info_get_id(application) != nullptr ? g_app_info_get_id(application) : "the application";
  if (!launched) {
    int status = fail(name, error != nullptr ? error->message : "cannot be started");
    g_clear_error(&error);
    g_object_unref(application);
    return status;
  }
  if (pid <= 0) {
    g_object_unref(application);
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int result = 0;
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "zarvo-workspace-open: %s exited with status %d\n", name, WEXITSTATUS(status));
    result = 1;
  } else if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "zarvo-workspace-open: %s was ended by signal %d\n", name, WTERMSIG(status));
    result = 1;
  }
  g_object_unref(application);
  return result;
}
