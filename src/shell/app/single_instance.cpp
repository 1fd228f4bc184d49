#include "shell/app/single_instance.hpp"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/glib.hpp"

namespace mirovane {
namespace {

constexpr int kFailureStatus = 101;

// A later launch's activation: present the open window (the platform data of the call has
// already passed on its start-up notification id, so the window manager lets it take focus).
void on_activate(GApplication* application, gpointer) {
  if (GtkWindow* window = gtk_application_get_active_window(GTK_APPLICATION(application))) {
    gtk_window_present(window);
  }
}

// How long a later launch waits for the running instance to answer before it says so.
constexpr int kRunningAnswerMs = 3000;

// Whether the process that holds the application id answers on the bus. One that is stopped
// or stuck never does, and registering against it would wait for D-Bus's 25 seconds.
// The unique name of the process that holds the application id, or none.
std::optional<std::string> holder_of(GDBusConnection* bus, const std::string& app_id) {
  GError* raw = nullptr;
  const glib::Variant owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "GetNameOwner",
                                                        g_variant_new("(s)", app_id.c_str()), G_VARIANT_TYPE("(s)"),
                                                        G_DBUS_CALL_FLAGS_NONE, kRunningAnswerMs, nullptr, &raw));
  const glib::Error error(raw);
  if (!owner) return std::nullopt;
  const char* name = nullptr;
  g_variant_get(owner.get(), "(&s)", &name);
  return std::string(name);
}

bool holder_answers(GDBusConnection* bus, const std::string& app_id) {
  const auto holder = holder_of(bus, app_id);
  if (!holder) return true;  // nobody holds it: this launch becomes the instance
  GError* ping_raw = nullptr;
  const glib::Variant pong(g_dbus_connection_call_sync(bus, holder->c_str(), "/", "org.freedesktop.DBus.Peer", "Ping", nullptr,
                                                       nullptr, G_DBUS_CALL_FLAGS_NONE, kRunningAnswerMs, nullptr,
                                                       &ping_raw));
  const glib::Error ping_error(ping_raw);
  return pong != nullptr;
}

// The first instance holds the name but does not answer: say so in one line and give up.
[[noreturn]] void exit_not_answering() {
  std::fprintf(stderr,
               "mirovane-offline-workspace: the open window does not answer (it may be stopped or busy); "
               "close it or try again later\n");
  std::fflush(stderr);
  std::exit(kFailureStatus);
}

// The object path GApplication exports an application id under.
std::string object_path_of(const std::string& app_id) {
  std::string path = "/" + app_id;
  for (char& c : path) {
    if (c == '.') c = '/';
    else if (c == '-') c = '_';
  }
  return path;
}

}  // namespace

bool present_running_instance(const std::string& app_id) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  const glib::Object<GDBusConnection> held(bus);
  if (bus == nullptr || !holder_of(bus, app_id)) return false;  // nobody holds it: this launch becomes the instance
  // Activate as the desktop does for a D-Bus activatable launcher, passing on the start-up
  // notification id so that the window manager lets the window take the focus.
  GVariantBuilder platform;
  g_variant_builder_init(&platform, G_VARIANT_TYPE_VARDICT);
  if (const char* startup = std::getenv("DESKTOP_STARTUP_ID"); startup != nullptr && *startup != '\0') {
    g_variant_builder_add(&platform, "{sv}", "desktop-startup-id", g_variant_new_string(startup));
  }
  GError* call_raw = nullptr;
  const glib::Variant answer(g_dbus_connection_call_sync(bus, app_id.c_str(), object_path_of(app_id).c_str(),
                                                         "org.freedesktop.Application", "Activate",
                                                         g_variant_new("(a{sv})", &platform), nullptr,
                                                         G_DBUS_CALL_FLAGS_NONE, kRunningAnswerMs, nullptr, &call_raw));
  const glib::Error call_error(call_raw);
  if (answer) return true;
  exit_not_answering();
}

AppInstance claim_instance(const std::string& app_id, bool unique) {
  if (unique) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    const glib::Object<GDBusConnection> held(bus);
    if (bus != nullptr && !holder_answers(bus, app_id)) {
      exit_not_answering();
    }
  }
  const GApplicationFlags flags = unique ? G_APPLICATION_DEFAULT_FLAGS : G_APPLICATION_NON_UNIQUE;
  AppInstance instance{glib::adopt(gtk_application_new(app_id.c_str(), flags)), {}};
  GApplication* application = G_APPLICATION(instance.application.get());
  instance.activate = glib::Signal(application, "activate", G_CALLBACK(on_activate), nullptr);

  GError* raw = nullptr;
  if (!g_application_register(application, nullptr, &raw)) {
    const glib::Error error(raw);
    std::fprintf(stderr, "error while running the application: cannot register %s: %s\n", app_id.c_str(),
                 error ? error->message : "unknown error");
    std::fflush(stderr);
    std::exit(kFailureStatus);
  }
  if (g_application_get_is_remote(application)) {
    g_application_activate(application);
    // The activation is sent without waiting for a reply: flush it before the process ends.
    if (GDBusConnection* bus = g_application_get_dbus_connection(application)) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    std::fflush(stdout);
    std::exit(0);
  }
  return instance;
}

void join_application(GtkWindow* window) {
  // The instance claimed at start-up is the process's default application.
  if (GApplication* application = g_application_get_default(); application && GTK_IS_APPLICATION(application)) {
    gtk_window_set_application(window, GTK_APPLICATION(application));
  }
}

}  // namespace mirovane
