// Light or dark, after the desktop. WebKitGTK (GTK 3) answers prefers-color-scheme from GTK's
// own settings: gtk-application-prefer-dark-theme, a theme name ending in "-dark", or
// GTK_THEME ending in ":dark". GNOME's colour-scheme choice reaches none of these in a GTK 3
// app, so this reads it (the freedesktop Settings portal, else the GSettings key) and sets
// gtk-application-prefer-dark-theme after it, following changes while the app runs. The web
// view's background follows too, so that the window shows no light flash before the page's
// first paint in the dark style.
#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>
#include <vector>

#include "base/glib.hpp"

namespace mirovane {

/// The desktop's colour-scheme choice.
enum class ColorScheme { no_preference, prefer_dark, prefer_light };

/// The portal's org.freedesktop.appearance color-scheme value (0 none, 1 dark, 2 light).
ColorScheme color_scheme_from_portal(guint32 value);
/// The GSettings org.gnome.desktop.interface color-scheme nick ("default", "prefer-dark", ...).
ColorScheme color_scheme_from_gsettings(std::string_view nick);

class DesktopAppearance {
 public:
  /// Starts following the desktop; call before the view loads its page. Nothing here fails:
  /// without a portal or the GSettings schema, GTK's own settings decide alone.
  explicit DesktopAppearance(WebKitWebView* view);
  ~DesktopAppearance();
  DesktopAppearance(const DesktopAppearance&) = delete;
  DesktopAppearance& operator=(const DesktopAppearance&) = delete;

 private:
  void set_desktop_scheme(ColorScheme scheme);
  void apply();
  bool gtk_is_dark() const;
  void paint_background();

  static void on_portal_setting(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
                                gpointer data);
  static void on_gsettings_changed(GSettings*, const char* key, gpointer data);
  static void on_gtk_setting(GObject*, GParamSpec*, gpointer data);

  WebKitWebView* view_;
  GtkSettings* gtk_settings_;
  bool own_prefer_dark_ = false;  // the user's own GTK setting, kept whatever the desktop says
  ColorScheme desktop_ = ColorScheme::no_preference;
  glib::Object<GDBusConnection> bus_;
  guint portal_subscription_ = 0;
  glib::Object<GSettings> gsettings_;
  glib::Object<GtkCssProvider> window_style_;  // the window's background, under the view
  std::vector<glib::Signal> signals_;
};

}  // namespace mirovane
