// One window per desktop session, kept by GtkApplication: the first launch holds the
// application id on the session bus, and a later one asks it to present its window and ends.
// What GLib leaves to the app is an open window that does not answer: registering against it
// would wait for D-Bus's 25 seconds.
#pragma once

#include <gio/gio.h>

#include <string>

namespace mirovane {

/// What a later launch says, in one line, when the open window does not answer.
inline constexpr char kNotAnsweringLine[] =
    "mirovane-offline-workspace: the open window does not answer (it may be stopped or busy); "
    "close it or try again later";

/// Before the application registers on `bus` (the session bus, or none): false when another
/// process holds `app_id` there and does not answer a ping within three seconds (stopped or
/// stuck); true when it answers, when nobody holds the id (this launch becomes the instance), or
/// without a bus.
bool open_window_answers(GDBusConnection* bus, const std::string& app_id);

}  // namespace mirovane
