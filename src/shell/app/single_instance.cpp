#include "shell/app/single_instance.hpp"

#include <gio/gio.h>

#include "base/glib.hpp"

namespace mirovane {
namespace {

// How long a later launch waits for the open window's answer.
constexpr int kAnswerMs = 3000;

}  // namespace

bool open_window_answers(GDBusConnection* bus, const std::string& app_id) {
  if (bus == nullptr) return true;
  // Sent to the id itself, so the bus hands it to the holder, or answers at once that there is
  // none; never starting the D-Bus service for it.
  GError* raw = nullptr;
  const glib::Variant pong(g_dbus_connection_call_sync(bus, app_id.c_str(), "/", "org.freedesktop.DBus.Peer", "Ping",
                                                       nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kAnswerMs,
                                                       nullptr, &raw));
  const glib::Error error(raw);
  return pong != nullptr || !g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace mirovane
