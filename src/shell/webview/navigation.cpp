/*
 * Connects the web view's policy signals to the app's navigation rules. NavigationGuard hooks two
 * signals; on_decide_policy passes each decision to decide, which sends navigations and new
 * windows through decide_action and judges responses itself. decide_action only gathers facts and
 * carries out the verdict of decide_navigation, so the rules stay free of GUI types. An address is
 * thus checked before loading starts and again when its response arrives.
 */
#include "shell/webview/navigation.hpp"

#include <gtk/gtk.h>

#include <exception>

#include "shell/webview/origin.hpp"

namespace mirovane {
namespace {

void open_with_desktop(WebKitWebView* view, const char* uri) {
  // The launch context comes from the view's display, so the handler opens on the same display as
  // the app.
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(view));
  const glib::Object<GdkAppLaunchContext> launch(gdk_display_get_app_launch_context(display));
  // No log and nothing to show in the page: a missing handler only means nothing opens.
  g_app_info_launch_default_for_uri_async(
      uri, G_APP_LAUNCH_CONTEXT(launch.get()), nullptr,
      [](GObject*, GAsyncResult* result, gpointer) {
        // Finishing the call collects its result; the error is taken only to be released. The
        // callback uses neither the view nor any user data, so it may run after the view is gone.
        GError* raw = nullptr;
        g_app_info_launch_default_for_uri_finish(result, &raw);
        const glib::Error error(raw);
      },
      nullptr);
}

gboolean decide_action(WebKitWebView* view, WebKitNavigationPolicyDecision* decision, bool new_window) {
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const guint modifiers = webkit_navigation_action_get_modifiers(action);
  // facts.uri only borrows WebKit's string, which is enough because the verdict is reached within
  // this call. A null address becomes empty text, which the rules refuse.
  const NavigationRequest facts{
      .uri = uri ? uri : "",
      .new_window = new_window,
      .link_click = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
      .mouse_button = webkit_navigation_action_get_mouse_button(action),
      .ctrl = (modifiers & GDK_CONTROL_MASK) != 0,
      .shift = (modifiers & GDK_SHIFT_MASK) != 0,
      .alt = (modifiers & GDK_MOD1_MASK) != 0,
      .meta = (modifiers & (GDK_META_MASK | GDK_SUPER_MASK)) != 0,
  };
  switch (decide_navigation(facts)) {
    case NavigationVerdict::allow:
      webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
      break;
    case NavigationVerdict::open_externally:
      // uri cannot be null here: this verdict needs a known scheme, and the empty text standing in
      // for null has none.
      open_with_desktop(view, uri);
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      break;
    case NavigationVerdict::refuse:
      webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
      break;
  }
  // TRUE tells WebKit the decision is handled, so its default handler does not run after this one.
  return TRUE;
}

gboolean decide(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return decide_action(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision), false);
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      return decide_action(view, WEBKIT_NAVIGATION_POLICY_DECISION(decision), true);
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // The last word on a frame's document (after any redirect): the app's origin only,
      // and nothing that would become a download.
      auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIResponse* response = webkit_response_policy_decision_get_response(response_decision);
      const char* uri = webkit_uri_response_get_uri(response);
      // A response without an address is refused too. The MIME check matters because a type WebKit
      // cannot display would otherwise have to be downloaded.
      if (!uri || !may_load_in_frame(uri) || !webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
        webkit_policy_decision_ignore(decision);
      } else {
        webkit_policy_decision_use(decision);
      }
      return TRUE;
    }
    default:
      // Decision types not listed above are refused, so a new kind stays blocked until a case is
      // added for it.
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

// Nothing may leave a C callback by an exception: a decision that cannot be made is a refusal.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer) {
  try {
    return decide(view, decision, type);
  } catch (const std::exception&) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
}

// Any window the page asks for is refused (new-window requests are decided above first).
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

NavigationGuard::NavigationGuard(WebKitWebView* view) {
  // Neither callback needs the guard itself, so both get null as user data.
  signals_.emplace_back(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  signals_.emplace_back(view, "create", G_CALLBACK(on_create), nullptr);
}

}  // namespace mirovane
