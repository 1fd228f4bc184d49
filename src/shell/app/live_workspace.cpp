#include "shell/app/live_workspace.hpp"

#include <cstdlib>

#include "shell/webview/origin.hpp"

namespace mirovane {

std::unique_ptr<WorkspaceWatch> watch_workspace_for(WebKitWebView* view, const std::string& root) {
  // The idle-cost benchmark compares a window with the watch and one without it.
  if (const char* off = std::getenv("MIROVANE_NO_WORKSPACE_WATCH"); off != nullptr && *off == '1') return nullptr;
  // The view outlives the watch: the shell destroys the watch first.
  return std::make_unique<WorkspaceWatch>(root, [view] {
    const char* uri = webkit_web_view_get_uri(view);
    if (uri == nullptr || !is_app_uri(uri)) return;
    webkit_web_view_evaluate_javascript(view, "window.dispatchEvent(new Event('mirovane:workspace-changed'))", -1,
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

}  // namespace mirovane
