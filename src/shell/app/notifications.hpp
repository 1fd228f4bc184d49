// Desktop notifications of what a pass left for the user, while the window is not the active
// one; a click on one brings the window up at the place it names. Those shown are withdrawn
// once the window is active again: the page says the same there.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <set>
#include <string>
#include <vector>

#include "base/glib.hpp"
#include "sync/pass_notices.hpp"

namespace mirovane {

/// The views a notification may show (the page's names of them).
inline constexpr std::string_view kNotifiedViews[] = {"sync", "settings"};

class DesktopNotifications {
 public:
  /// Adds the application's "show-view" action (a view's name as its target); all three outlive
  /// this.
  DesktopNotifications(GtkApplication* application, GtkWindow* window, WebKitWebView* view);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  /// Sends the notices unless the window is the active one.
  void show(const std::vector<PassNotice>& notices);

 private:
  static void on_show_view(GSimpleAction*, GVariant* target, gpointer data);
  static void on_active_changed(GObject*, GParamSpec*, gpointer data);
  void withdraw_all();

  GtkApplication* application_;
  GtkWindow* window_;
  WebKitWebView* view_;
  glib::Object<GSimpleAction> action_;
  std::set<std::string> shown_;
  std::vector<glib::Signal> signals_;
};

}  // namespace mirovane
