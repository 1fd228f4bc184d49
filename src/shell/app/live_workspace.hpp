// Tells the app's page what happens to the workspace on disk: changes (so it can show a fresh
// snapshot), the workspace folder gone, and folders that could not be watched.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "desktop/workspace_watch.hpp"

namespace mirovane {

/// Watches the workspace at the root `locate` finds (asked again when a folder on its path
/// changes) while the result lives; each settled change dispatches "mirovane:workspace-changed",
/// a root that is gone "mirovane:workspace-missing", and folders left without a watch
/// "mirovane:watch-incomplete", on the window of the view's page when that page is the app's.
/// None with MIROVANE_NO_WORKSPACE_WATCH=1.
/// `also_changed` runs beside each change report (the files adapter queues what changed).
std::unique_ptr<WorkspaceWatch> watch_workspace_for(WebKitWebView* view, WorkspaceWatch::Locator locate,
                                                    std::function<void()> also_changed = {});

}  // namespace mirovane
