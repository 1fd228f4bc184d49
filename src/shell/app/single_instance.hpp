// One window per desktop session. The app registers its application id on the session bus; a
// later launch finds it there, asks it to present its window and ends with status 0.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "base/glib.hpp"

namespace mirovane {

/// The application that owns the id in this session. A non-unique one (automation runs, so
/// that tests in throwaway homes never find each other or a user's window) owns nothing.
struct AppInstance {
  glib::Object<GtkApplication> application;
  glib::Signal activate;
};

/// Before anything else of the window is made: when another process holds the application id,
/// asks it over D-Bus to present its window (org.freedesktop.Application.Activate, as a desktop
/// does) and returns true; this launch then has nothing more to do. Ends the process with
/// status 101 and one line on standard error when the holder does not answer within a few
/// seconds. False when nobody holds the id (or there is no session bus).
bool present_running_instance(const std::string& app_id);

/// Registers the application id (after GTK is initialised). When another process already
/// holds it, asks that one to present its window and ends this process with status 0; ends it
/// with status 101 and one line on standard error when registering fails. Without a session
/// bus the app runs as a non-unique application.
AppInstance claim_instance(const std::string& app_id, bool unique);

/// Makes the window the one that a later launch brings to the front; call before it is shown,
/// so that it carries the application's id for the desktop. Does nothing without an instance.
void join_application(GtkWindow* window);

}  // namespace mirovane
