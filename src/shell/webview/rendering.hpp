// How the web view paints: GPU compositing only where a GPU does it.
#pragma once

#include <string>

namespace mirovane {

/// True when `dri_folder` holds a GPU render node (renderD*), the device hardware GL draws with.
bool has_render_node(const std::string& dri_folder = "/dev/dri");

/// Without a render node WebKit's compositing runs on software GL (llvmpipe), which costs this
/// page about a hundred MiB across the processes and shows nothing the page needs. There the
/// web view paints without compositing, and GTK does not load GL to choose its visuals either
/// (GDK_GL=disable: the software driver and LLVM, a quarter of GTK's start-up, for a window that
/// draws nothing with GL). A value the user set for WEBKIT_DISABLE_COMPOSITING_MODE leaves both
/// alone, and one set for GDK_GL stands. Call before GTK opens the display and WebKit starts.
void choose_compositing(const std::string& dri_folder = "/dev/dri");

}  // namespace mirovane
