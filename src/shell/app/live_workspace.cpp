#include "shell/app/live_workspace.hpp"

#include <cstdlib>

#include "shell/app/page_events.hpp"

namespace mirovane {

std::unique_ptr<WorkspaceWatch> watch_workspace_for(WebKitWebView* view, WorkspaceWatch::Locator locate,
                                                    std::function<void()> also_changed) {
  // The idle-cost benchmark compares a window with the watch and one without it.
  if (const char* off = std::getenv("MIROVANE_NO_WORKSPACE_WATCH"); off != nullptr && *off == '1') return nullptr;
  // The view outlives the watch: the shell destroys the watch first.
  return std::make_unique<WorkspaceWatch>(std::move(locate),
                                          WorkspaceWatch::Reports{
                                              [view, also_changed = std::move(also_changed)] {
                                                tell_page(view, page_event::kWorkspaceChanged);
                                                if (also_changed) also_changed();
                                              },
                                              [view] { tell_page(view, page_event::kWorkspaceMissing); },
                                              [view] { tell_page(view, page_event::kWatchIncomplete); },
                                          });
}

}  // namespace mirovane
