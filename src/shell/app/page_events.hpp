// What the native side tells the app's page without being asked: events on its window.
#pragma once

#include <webkit2/webkit2.h>

#include <string_view>

namespace mirovane {

/// The events the page listens for.
namespace page_event {
inline constexpr std::string_view kWorkspaceChanged = "mirovane:workspace-changed";
inline constexpr std::string_view kWorkspaceMissing = "mirovane:workspace-missing";
inline constexpr std::string_view kWatchIncomplete = "mirovane:watch-incomplete";
inline constexpr std::string_view kKeyringNotAnswering = "mirovane:keyring-not-answering";
inline constexpr std::string_view kSyncStarted = "mirovane:sync-started";
inline constexpr std::string_view kSyncFinished = "mirovane:sync-finished";
inline constexpr std::string_view kSyncJob = "mirovane:sync-job";  // a job's whole record, as a pass changed it
inline constexpr std::string_view kShowView = "mirovane:show-view";  // {"view": name}: a notification was clicked
}  // namespace page_event

/// Dispatches the event (one of the names above) on the window of the view's page, when that
/// page is the app's own; another page is told nothing.
void tell_page(WebKitWebView* view, std::string_view event);

/// The same with a detail: `detail_json` (compact JSON text written by the app) becomes the
/// event's `detail`.
void tell_page(WebKitWebView* view, std::string_view event, std::string_view detail_json);

}  // namespace mirovane
