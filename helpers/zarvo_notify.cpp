// zarvo-notify: shows one desktop notification through the freedesktop Notifications
// service (org.freedesktop.Notifications on the session bus), for `zarvo-share --notify`.
// It is a program of its own because it links GIO, which zarvo-share does not: the
// command starts it only when a notification is asked for, so a plain share loads
// nothing of GLib.
//
//   zarvo-notify SUMMARY BODY ICON
//
// BODY is plain text; it is escaped when the service says it reads markup. Exit status:
// 0 the service took the notification; 1 no session bus, no service, or no answer in
// time (the caller stays silent either way); 2 usage. It prints nothing but usage errors.
#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace {

// The whole of it, whatever happens on the bus (a service that never answers, a bus
// that accepts the connection and then says nothing): each call waits only for what is
// left of it, and a timer ends the process where GLib would wait longer (the
// connection's handshake has no time-out of its own). An activatable service that is
// not running yet has this long to start.
constexpr std::chrono::milliseconds kDeadline{2000};
std::chrono::steady_clock::time_point deadline;

// At the deadline: no answer in time, whatever was under way.
void giveUp(int) { ::_exit(1); }

int remainingMilliseconds() {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
}

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";

struct ObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantUnref {
  void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using Connection = std::unique_ptr<GDBusConnection, ObjectUnref>;
using Variant = std::unique_ptr<GVariant, VariantUnref>;
using Error = std::unique_ptr<GError, ErrorFree>;

// The session bus as the environment names it, or the user's bus socket in
// XDG_RUNTIME_DIR. Nothing else: GLib's own lookup would go on to autolaunch a new bus
// for an X display, which would outlive the share and show nothing anyway.
std::optional<std::string> sessionBusAddress() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
    return address;
  }
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime != '/') return std::nullopt;
  std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> escaped(g_dbus_address_escape_value(socket.c_str()), g_free);
  return std::string("unix:path=") + escaped.get();
}

Variant call(GDBusConnection* bus, const char* method, GVariant* parameters, const char* replyType) {
  GError* error = nullptr;
  Variant reply(g_dbus_connection_call_sync(bus, kService, kPath, kService, method, parameters,
                                            G_VARIANT_TYPE(replyType), G_DBUS_CALL_FLAGS_NONE, remainingMilliseconds(),
                                            nullptr, &error));
  Error dropped(error);
  return reply;
}

bool readsMarkup(GVariant* capabilities) {
  Variant list(g_variant_get_child_value(capabilities, 0));
  std::size_t count = 0;
  std::unique_ptr<const gchar*, decltype(&g_free)> names(g_variant_get_strv(list.get(), &count), g_free);
  for (std::size_t i = 0; i < count; ++i) {
    if (std::string(names.get()[i]) == "body-markup") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: zarvo-notify SUMMARY BODY ICON\n");
    return 2;
  }
  deadline = std::chrono::steady_clock::now() + kDeadline;
  itimerval timer{};
  timer.it_value.tv_sec = kDeadline.count() / 1000;
  timer.it_value.tv_usec = (kDeadline.count() % 1000) * 1000;
  ::signal(SIGALRM, giveUp);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  std::optional<std::string> address = sessionBusAddress();
  if (!address) return 1;

  GError* error = nullptr;
  Connection bus(g_dbus_connection_new_for_address_sync(
      address->c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error));
  Error dropped(error);
  if (!bus) return 1;

  // A service that does not answer this does not get the notification either.
  Variant capabilities = call(bus.get(), "GetCapabilities", nullptr, "(as)");
  if (!capabilities) return 1;
  std::string body = argv[2];
  if (readsMarkup(capabilities.get())) {
    std::unique_ptr<gchar, decltype(&g_free)> escaped(g_markup_escape_text(body.c_str(), -1), g_free);
    body = escaped.get();
  }

  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zarvo-share"));
  GVariant* parameters = g_variant_new("(susss@as@a{sv}i)", "Zarvo Share", 0u, argv[3], argv[1], body.c_str(),
                                       g_variant_new_strv(nullptr, 0), g_variant_builder_end(&hints), -1);
  Variant id = call(bus.get(), "Notify", parameters, "(u)");
  return id ? 0 : 1;
}
