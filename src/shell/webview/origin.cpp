/*
 * Decides by address alone what may load in a frame and what goes to the desktop.
 * decide_navigation combines the two tests, opens_externally and may_load_in_frame, and the latter
 * rests on is_app_uri.
 */
#include "shell/webview/origin.hpp"

#include <glib.h>

#include <array>
#include <memory>
#include <string>

namespace mirovane {
namespace {

struct UriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};

bool opens_externally(std::string_view uri) {
  static constexpr std::array<std::string_view, 4> kSchemes{"http", "https", "mailto", "tel"};
  const std::unique_ptr<char, decltype(&g_free)> scheme(g_uri_parse_scheme(std::string(uri).c_str()), g_free);
  // Text without a valid scheme, such as a relative address, gives null.
  if (!scheme) return false;
  const std::string lower(scheme.get());
  for (const auto known : kSchemes) {
    if (g_ascii_strcasecmp(lower.c_str(), std::string(known).c_str()) == 0) return true;
  }
  return false;
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  const std::unique_ptr<GUri, UriUnref> parsed(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!parsed) return false;
  return g_uri_get_scheme(parsed.get()) == kAppScheme && g_uri_get_userinfo(parsed.get()) == nullptr &&
         g_uri_get_port(parsed.get()) == -1 && g_uri_get_host(parsed.get()) != nullptr &&
         std::string_view(g_uri_get_host(parsed.get())) == "localhost";
}

bool may_load_in_frame(std::string_view uri) {
  if (uri == "about:blank" || uri == "about:srcdoc") return true;
  if (uri.starts_with("blob:")) return is_app_uri(uri.substr(5));
  return is_app_uri(uri);
}

NavigationVerdict decide_navigation(const NavigationRequest& request) {
  const bool opener_click = request.link_click && request.mouse_button <= 1 && !request.alt && !request.meta &&
                            (request.new_window || request.ctrl || request.shift);
  // Must come before the new-window refusal, or "_blank" links would never reach the desktop. A
  // plain click on an https link fails opener_click and is refused below.
  if (opener_click && opens_externally(request.uri)) return NavigationVerdict::open_externally;
  if (request.new_window) return NavigationVerdict::refuse;
  return may_load_in_frame(request.uri) ? NavigationVerdict::allow : NavigationVerdict::refuse;
}

}  // namespace mirovane
