// The display side of launches: start-up notification and the parent window for portals.
#pragma once

#include <gtk/gtk.h>

namespace mirovane {

/// Launches get a context of the default display, opened on first use when none is open yet
/// (the command line); without a display they get none.
void launch_on_default_display();

/// Launches get a context of the window's display and the window as the portals' parent,
/// until launch_on_default_display is called again.
void launch_from_window(GtkWindow* window);

}  // namespace mirovane
