// The display side of launches: start-up notification and the parent window for portals.
#pragma once

#include <gtk/gtk.h>

#include "desktop/launcher.hpp"

namespace mirovane {

/// Contexts of the window's display, with the window as the portals' parent.
LaunchEnvironmentProvider window_environment(GtkWindow* window);

}  // namespace mirovane
