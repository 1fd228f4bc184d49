/*
 * Carries a pass's notices to the desktop and a click on one back to the page. Each notification
 * holds its view's name as the string target of an application action, and activating that action
 * leads to on_show_view, which raises the window and tells the page. The ids sent collect in
 * shown_, which empties when the window turns active or this object ends.
 */
#include "shell/app/notifications.hpp"

#include <algorithm>

#include "base/json.hpp"
#include "shell/app/page_events.hpp"

namespace mirovane {
namespace {

constexpr char kShowView[] = "show-view";

}  // namespace

DesktopNotifications::DesktopNotifications(GtkApplication* application, GtkWindow* window, WebKitWebView* view)
    : application_(application),
      window_(window),
      view_(view),
      action_(g_simple_action_new(kShowView, G_VARIANT_TYPE_STRING)) {
  signals_.emplace_back(action_.get(), "activate", G_CALLBACK(on_show_view), this);
  signals_.emplace_back(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  g_action_map_add_action(G_ACTION_MAP(application_), G_ACTION(action_.get()));
}

DesktopNotifications::~DesktopNotifications() {
  // The handlers hold a bare `this`, so they go before the rest is torn down.
  signals_.clear();
  g_action_map_remove_action(G_ACTION_MAP(application_), kShowView);
  withdraw_all();
}

void DesktopNotifications::show(const std::vector<PassNotice>& notices) {
  if (gtk_window_is_active(window_)) return;
  for (const PassNotice& notice : notices) {
    const glib::Object<GNotification> n(g_notification_new(notice.title.c_str()));
    g_notification_set_body(n.get(), notice.body.c_str());
    g_notification_set_priority(n.get(), G_NOTIFICATION_PRIORITY_NORMAL);
    // The action is registered as plain "show-view"; "app." is the prefix that addresses the
    // application's actions. The "s" must match the action's string parameter type.
    g_notification_set_default_action_and_target(n.get(), (std::string("app.") + kShowView).c_str(), "s",
                                                 notice.view.c_str());
    // An id sent again replaces the notification still showing under it, and the set keeps that id
    // once.
    g_application_send_notification(G_APPLICATION(application_), notice.id.c_str(), n.get());
    shown_.insert(notice.id);
  }
}

void DesktopNotifications::withdraw_all() {
  for (const auto& id : shown_) g_application_withdraw_notification(G_APPLICATION(application_), id.c_str());
  shown_.clear();
}

// Anyone on the session bus may activate the action: only the views a notification names are
// shown, and nothing else of the target reaches the page.
void DesktopNotifications::on_show_view(GSimpleAction*, GVariant* target, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  const std::string_view view = target ? g_variant_get_string(target, nullptr) : "";
  const auto known = std::find(std::begin(kNotifiedViews), std::end(kNotifiedViews), view);
  // Comes before the check, so an unknown name such as "other" still raises the window but sends
  // the page no event.
  gtk_window_present(self->window_);
  if (known == std::end(kNotifiedViews)) return;
  json::Record detail;
  detail["view"] = std::string(*known);
  tell_page(self->view_, page_event::kShowView, json::compact(detail));
}

void DesktopNotifications::on_active_changed(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<DesktopNotifications*>(data);
  // The signal fires on losing focus too; only gaining it withdraws.
  if (gtk_window_is_active(self->window_)) self->withdraw_all();
}

}  // namespace mirovane
