// Tells the app's page when the workspace changed on disk, so it can show a fresh snapshot.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "desktop/workspace_watch.hpp"

namespace mirovane {

/// Watches the workspace at `root` while the result lives; each settled change dispatches the
/// event "mirovane:workspace-changed" on the window of the view's page when that page is the
/// app's. None with MIROVANE_NO_WORKSPACE_WATCH=1.
std::unique_ptr<WorkspaceWatch> watch_workspace_for(WebKitWebView* view, const std::string& root);

}  // namespace mirovane
