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

/// Registers the application id (after GTK is initialised). When another process already
/// holds it, asks that one to present its window and ends this process with status 0; ends it
/// with status 101 and one line on standard error when registering fails. Without a session
/// bus the app runs as a non-unique application.
AppInstance claim_instance(const std::string& app_id, bool unique);

/// Makes the window the one that a later launch brings to the front; call before it is shown,
/// so that it carries the application's id for the desktop. Does nothing without an instance.
void join_application(GtkWindow* window);

}  // namespace mirovane
