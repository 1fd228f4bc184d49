/*
 * Supplies what launching another program from the window needs: a launch context stamped with the
 * current event's time and, on X11, a parent window handle.
 */
#include "shell/app/desktop_launch.hpp"

#include <gdk/gdkx.h>

#include <cstdio>

namespace mirovane {
namespace {

LaunchEnvironment environment_for(GdkDisplay* display, GtkWindow* window) {
  LaunchEnvironment env;
  if (display == nullptr) return env;
  GdkAppLaunchContext* context = gdk_display_get_app_launch_context(display);
  gdk_app_launch_context_set_timestamp(context, gtk_get_current_event_time());
  env.context = G_APP_LAUNCH_CONTEXT(context);
  GdkWindow* surface = window != nullptr ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
    char handle[32];
    // Lowercase hexadecimal without 0x: window 0x3a00007 gives "x11:3a00007".
    std::snprintf(handle, sizeof handle, "x11:%lx", static_cast<unsigned long>(gdk_x11_window_get_xid(surface)));
    env.parent_window = handle;
  }
  return env;
}

}  // namespace

LaunchEnvironmentProvider window_environment(GtkWindow* window) {
  // Captures the bare pointer and reads it at each call, so the window must outlive the provider.
  return [window] { return environment_for(gtk_widget_get_display(GTK_WIDGET(window)), window); };
}

}  // namespace mirovane
