// How the web view paints: GPU compositing only where a GPU can do it.
#pragma once

#include <webkit2/webkit2.h>

namespace mirovane {

/// True when the machine offers a GPU render node (/dev/dri/renderD*) for hardware GL.
bool has_gpu_render_node();

/// Without a render node, WebKit's compositing would run on software GL: for this page that
/// costs about a hundred MiB across the processes and a slower first paint, for nothing it
/// shows. So compositing is turned off there and left to WebKit's default on a real GPU.
void choose_hardware_acceleration(WebKitSettings* settings);

}  // namespace mirovane
