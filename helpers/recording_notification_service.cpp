// A notification service for tests: it takes the name org.freedesktop.Notifications on
// the session bus (a private one, under dbus-run-session), runs a command, records every
// notification it is sent as one JSON object per line, and exits with the command's
// exit status.
//
//   recording-notification-service --record FILE [--capabilities a,b] [--silent]
//                                  [--expect N] -- COMMAND [ARGUMENT...]
//
// --capabilities: what GetCapabilities answers (default: none). --silent: never answer
// a call, like a hung service. --expect N: after the command has exited, wait for N
// notifications in all (a command that hands the work to a process of its own, as
// `gio launch` does), at most 20 seconds. Exit status: the command's, 125 when the
// service or the command could not start, 124 when the expected notifications did not
// come.
#include <gio/gio.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace {

// Plays the notification service for one command and turns what arrives into a file and an exit
// status. `main` reads the options and runs a GLib main loop; the callbacks then register the
// object, start the command once the name is owned, and record and count each Notify. They share
// one `Service`, which lives in `main` and reaches them as the user data pointer. The loop ends
// when the command has exited and enough notifications have come, when the wait runs out, or when
// starting up fails.
constexpr const char* kInterface = R"(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg direction="out" type="as"/></method>
    <method name="Notify">
      <arg direction="in" type="s"/><arg direction="in" type="u"/><arg direction="in" type="s"/>
      <arg direction="in" type="s"/><arg direction="in" type="s"/><arg direction="in" type="as"/>
      <arg direction="in" type="a{sv}"/><arg direction="in" type="i"/>
      <arg direction="out" type="u"/>
    </method>
    <method name="CloseNotification"><arg direction="in" type="u"/></method>
    <method name="GetServerInformation">
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
      <arg direction="out" type="s"/><arg direction="out" type="s"/>
    </method>
  </interface>
</node>)";

constexpr guint kExpectTimeoutSeconds = 20;

struct Service {
  std::string recordFile;
  std::vector<std::string> capabilities;
  bool silent = false;
  int expected = 0;
  std::vector<std::string> command;

  GMainLoop* loop = nullptr;
  // Doubles as the id that Notify answers with; it is raised before the reply, so the first id is
  // 1, not 0.
  int received = 0;
  bool commandEnded = false;
  // Stands until the command's exit is seen, so the paths that quit earlier, a lost name or a
  // failed spawn, return 125 without setting it.
  int exitStatus = 125;
  std::vector<GDBusMethodInvocation*> unanswered;
};

// Called from both sides, as the last thing missing may be the command's exit or a notification.
// With --expect 2 and one received at exit, the loop goes on until the second Notify; with the
// default of 0 the exit is enough.
void quitWhenDone(Service& service) {
  if (service.commandEnded && service.received >= service.expected) g_main_loop_quit(service.loop);
}

void record(Service& service, GVariant* parameters) {
  const gchar *appName, *icon, *summary, *body;
  guint32 replacesId;
  GVariant *actions, *hints;
  gint32 expireTimeout;
  // `&s` borrows strings that live only as long as `parameters`, while `@as` and `@a{sv}` hand
  // over references that are released below. The format must match the Notify arguments in
  // `kInterface`, against which GDBus checks a call before it gets here.
  g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &appName, &replacesId, &icon, &summary, &body, &actions, &hints,
                &expireTimeout);
  nlohmann::json entry = {{"app_name", appName}, {"replaces_id", replacesId},
                          {"app_icon", icon},    {"summary", summary},
                          {"body", body},        {"expire_timeout", expireTimeout}};
  entry["actions"] = nlohmann::json::array();
  for (gsize i = 0; i < g_variant_n_children(actions); ++i) {
    const gchar* action = nullptr;
    g_variant_get_child(actions, i, "&s", &action);
    entry["actions"].push_back(action);
  }
  entry["hints"] = nlohmann::json::object();
  GVariantIter iterator;
  g_variant_iter_init(&iterator, hints);
  const gchar* name = nullptr;
  GVariant* value = nullptr;
  while (g_variant_iter_next(&iterator, "{&sv}", &name, &value)) {
    // TRUE adds type annotations where the text alone would be ambiguous, so a byte of 1 is
    // recorded as `byte 0x01` and a string in its quotes, as `'zarvo-share'`. Tests compare
    // against this form.
    gchar* printed = g_variant_print(value, TRUE);
    entry["hints"][name] = printed;
    g_free(printed);
    g_variant_unref(value);
  }
  g_variant_unref(actions);
  g_variant_unref(hints);
  // The temporary stream is closed at the end of this statement, so the line is written out before
  // the caller gets its reply.
  std::ofstream(service.recordFile, std::ios::app) << entry.dump() << "\n";
}

// Records and counts a Notify before looking at `silent`, so a service that never answers still
// logs what it was sent and still satisfies --expect. An invocation is either answered, which
// gives up its reference, or kept in `unanswered` for `main` to release.
void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* parameters,
                  GDBusMethodInvocation* invocation, gpointer data) {
  Service& service = *static_cast<Service*>(data);
  if (std::strcmp(method, "Notify") == 0) {
    record(service, parameters);
    ++service.received;
  }
  if (service.silent) {
    service.unanswered.push_back(invocation);  // Kept, so the caller waits for its time-out.
  } else if (std::strcmp(method, "GetCapabilities") == 0) {
    std::vector<const gchar*> names;
    for (const std::string& capability : service.capabilities) names.push_back(capability.c_str());
    g_dbus_method_invocation_return_value(
        invocation, g_variant_new("(@as)", g_variant_new_strv(names.data(), static_cast<gssize>(names.size()))));
  } else if (std::strcmp(method, "Notify") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", static_cast<guint32>(service.received)));
  } else if (std::strcmp(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "zarvo", "1", "1.2"));
  } else {
    // CloseNotification is the one method of the interface left, and a null value answers it with
    // an empty tuple.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
  if (service.commandEnded) quitWhenDone(service);
}

void onCommandExit(GPid pid, gint waitStatus, gpointer data) {
  Service& service = *static_cast<Service*>(data);
  g_spawn_close_pid(pid);
  // A command killed by a signal is reported as a shell would: SIGKILL, 9, becomes 137.
  service.exitStatus = WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
  service.commandEnded = true;
  g_timeout_add_seconds(
      kExpectTimeoutSeconds,
      [](gpointer data) -> gboolean {
        Service& service = *static_cast<Service*>(data);
        if (service.received < service.expected) service.exitStatus = 124;
        g_main_loop_quit(service.loop);
        return G_SOURCE_REMOVE;
      },
      &service);
  quitWhenDone(service);
}

// Starting the command here rather than in `main` means that its first call finds the name owned
// and the object registered.
void onNameAcquired(GDBusConnection*, const gchar*, gpointer data) {
  Service& service = *static_cast<Service*>(data);
  std::vector<gchar*> argv;
  for (std::string& argument : service.command) argv.push_back(argument.data());
  argv.push_back(nullptr);
  GPid pid = 0;
  GError* error = nullptr;
  // G_SPAWN_DO_NOT_REAP_CHILD is required for the child watch below to collect the exit status,
  // and without G_SPAWN_CHILD_INHERITS_STDIN the command would read from /dev/null.
  if (!g_spawn_async(
          nullptr, argv.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_CHILD_INHERITS_STDIN),
          nullptr, nullptr, &pid, &error)) {
    std::fprintf(stderr, "recording-notification-service: %s\n", error->message);
    g_error_free(error);
    g_main_loop_quit(service.loop);
    return;
  }
  g_child_watch_add(pid, onCommandExit, &service);
}

void onNameLost(GDBusConnection*, const gchar*, gpointer data) {
  std::fprintf(stderr, "recording-notification-service: no session bus, or the name is taken\n");
  g_main_loop_quit(static_cast<Service*>(data)->loop);
}

void onBusAcquired(GDBusConnection* bus, const gchar*, gpointer data) {
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  static const GDBusInterfaceVTable vtable = {onMethodCall, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &vtable, data, nullptr,
                                    nullptr);
  g_dbus_node_info_unref(node);
}

}  // namespace

int main(int argc, char* argv[]) {
  Service service;
  int i = 1;
  // Stops at `--`, or breaks off at an unknown option or one without its value, which leaves `i`
  // on something other than `--` for the check below to refuse.
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    std::string option = argv[i];
    if (option == "--silent") {
      service.silent = true;
    } else if (i + 1 < argc && option == "--record") {
      service.recordFile = argv[++i];
    } else if (i + 1 < argc && option == "--expect") {
      service.expected = std::atoi(argv[++i]);
    } else if (i + 1 < argc && option == "--capabilities") {
      gchar** names = g_strsplit(argv[++i], ",", -1);
      for (gchar** name = names; *name != nullptr; ++name) {
        // Empty parts are dropped: `a,,b` gives two names.
        if (**name != '\0') service.capabilities.emplace_back(*name);
      }
      g_strfreev(names);
    } else {
      break;
    }
  }
  if (i >= argc || std::strcmp(argv[i], "--") != 0 || i + 1 >= argc || service.recordFile.empty()) {
    std::fprintf(stderr,
                 "usage: recording-notification-service --record FILE [--capabilities a,b] [--silent] "
                 "[--expect N] -- COMMAND [ARGUMENT...]\n");
    return 125;
  }
  service.command.assign(argv + i + 1, argv + argc);
  // Empties what an earlier run left, and creates the file even if no notification comes.
  std::ofstream(service.recordFile, std::ios::trunc);

  service.loop = g_main_loop_new(nullptr, FALSE);
  guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                               onBusAcquired, onNameAcquired, onNameLost, &service, nullptr);
  g_main_loop_run(service.loop);
  g_bus_unown_name(owner);
  for (GDBusMethodInvocation* invocation : service.unanswered) g_object_unref(invocation);
  g_main_loop_unref(service.loop);
  return service.exitStatus;
}
