#include "shell/app/page_events.hpp"

#include <string>

#include "shell/webview/origin.hpp"

namespace mirovane {

void tell_page(WebKitWebView* view, std::string_view event) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_uri(uri)) return;
  // The names are our own constants: nothing from outside reaches the script.
  const std::string script = "window.dispatchEvent(new Event('" + std::string(event) + "'))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void tell_page(WebKitWebView* view, std::string_view event, std::string_view detail_json) {
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || !is_app_uri(uri)) return;
  // JSON text is a script expression; it comes from the app's own writer.
  const std::string script = "window.dispatchEvent(new CustomEvent('" + std::string(event) +
                             "', { detail: " + std::string(detail_json) + " }))";
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace mirovane
