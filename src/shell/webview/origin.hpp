// The app's own origin and the rules for leaving it: which addresses a frame may load, and
// which link activations go to the desktop's default handler. Pure functions, no GUI.
#pragma once

#include <string_view>

namespace mirovane {

/// The private scheme that serves the interface files, and the one origin built on it.
inline constexpr std::string_view kAppScheme = "mirovane";
inline constexpr std::string_view kAppOrigin = "mirovane://localhost";
inline constexpr char kEntryUri[] = "mirovane://localhost/index.html";
/// The pattern of the app's pages, for allow-lists of injected scripts.
inline constexpr char kAppUriPattern[] = "mirovane://localhost/*";

/// The policy of the app's pages, sent as a header with every page: scripts, styles, fonts
/// and images only from the app's own origin and no inline script or style; connections to
/// any http or https address (the cloud URL is the user's choice); no plug-ins, no <base>, no
/// form submission, and the page is never shown inside another's frame.
inline constexpr char kContentSecurityPolicy[] =
    "default-src 'self'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self'; "
    "connect-src 'self' http: https:; object-src 'none'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

/// True when the address belongs to the app's origin: scheme "mirovane", host "localhost",
/// no user, no port.
bool is_app_uri(std::string_view uri);

/// True when a frame may load the address: the app's origin, a blob of that origin, or the
/// empty documents that take their creator's origin ("about:blank", "about:srcdoc").
bool may_load_in_frame(std::string_view uri);

/// What the web view reports about a navigation it is about to start.
struct NavigationRequest {
  std::string_view uri;
  bool new_window = false;  // a new-window request (link target "_blank", window.open)
  bool link_click = false;  // started by activating a link
  unsigned mouse_button = 0;  // 1 primary, 2 middle, 3 secondary; 0 when no button (keyboard)
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;  // Meta or Super
};

enum class NavigationVerdict {
  allow,            // load it in its frame
  open_externally,  // hand it to the desktop's default handler, load nothing
  refuse,           // load nothing
};

/// The app stays on its own origin and never opens a window. Links with http, https, mailto
/// or tel go to the default handler when activated with the primary button (or the
/// keyboard), without Alt or Meta, and either with target "_blank" or with Ctrl or Shift.
NavigationVerdict decide_navigation(const NavigationRequest& request);

}  // namespace mirovane
