/*
 * Keeps the page's light or dark style, the view's background and the window's CSS background in
 * step with the desktop. At construction the choice is read from the settings portal, or from the
 * GSettings key when the portal gives no usable value. Later changes from either source become a
 * ColorScheme and go through set_desktop_scheme to apply, which writes GTK's dark preference and
 * repaints. Changes to the GTK settings themselves arrive in on_gtk_setting, which may update the
 * remembered own preference and repaints without writing anything back.
 */
#include "shell/app/appearance.hpp"

#include <cstring>

namespace mirovane {
namespace {

constexpr char kPortalName[] = "org.freedesktop.portal.Desktop";
constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";
constexpr char kPortalSettings[] = "org.freedesktop.portal.Settings";
constexpr char kAppearanceNamespace[] = "org.freedesktop.appearance";
// Used for both sources: the key has the same name in the portal's namespace and in the GNOME
// schema.
constexpr char kColorSchemeKey[] = "color-scheme";
constexpr char kInterfaceSchema[] = "org.gnome.desktop.interface";
// A portal that does not answer this quickly is treated as absent: start-up must not wait on it.
constexpr int kPortalTimeoutMs = 300;

// The page's own background in each style (the style sheet's root background).
constexpr GdkRGBA kLightBackground{0xee / 255.0, 0xf4 / 255.0, 0xf8 / 255.0, 1.0};
constexpr GdkRGBA kDarkBackground{0x0e / 255.0, 0x1b / 255.0, 0x29 / 255.0, 1.0};
// The same two colours as the GdkRGBA pair, so window and view match while loading; change both
// forms together.
constexpr char kLightWindowCss[] = "window { background-color: #eef4f8; }";
constexpr char kDarkWindowCss[] = "window { background-color: #0e1b29; }";

// The portal's answer: Read wraps the value in one or two variants (v1 and later), ReadOne in one.
std::optional<guint32> unwrap_uint(GVariant* value) {
  if (value == nullptr) return std::nullopt;
  GVariant* current = g_variant_ref(value);
  // Peels one layer per turn: a uint32 1 inside two variants takes two turns, inside one variant a
  // single turn. The inner value is fetched before the outer reference is dropped.
  while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(current);
    g_variant_unref(current);
    current = inner;
  }
  std::optional<guint32> result;
  // Any other type gives nullopt, which the constructor treats as no answer from the portal.
  if (g_variant_is_of_type(current, G_VARIANT_TYPE_UINT32)) result = g_variant_get_uint32(current);
  g_variant_unref(current);
  return result;
}

}  // namespace
}  // namespace mirovane

namespace mirovane {

// Values other than 1 and 2, including 0 and numbers not known here, mean no preference.
ColorScheme color_scheme_from_portal(guint32 value) {
  switch (value) {
    case 1: return ColorScheme::prefer_dark;
    case 2: return ColorScheme::prefer_light;
    default: return ColorScheme::no_preference;
  }
}

ColorScheme color_scheme_from_gsettings(std::string_view nick) {
  if (nick == "prefer-dark") return ColorScheme::prefer_dark;
  if (nick == "prefer-light") return ColorScheme::prefer_light;
  return ColorScheme::no_preference;
}

DesktopAppearance::DesktopAppearance(WebKitWebView* view)
    : view_(view), gtk_settings_(gtk_settings_get_default()), window_style_(gtk_css_provider_new()) {
  // The window shows its theme's background until the view first paints: make it the page's.
  if (GdkScreen* screen = gdk_screen_get_default()) {
    // Registered for the whole screen, so the destructor has to remove it. The provider has no
    // rules until apply() paints at the end of the constructor.
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(window_style_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  if (gtk_settings_ != nullptr) {
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    // Read before apply() can write the same setting; afterwards the user's own choice could not
    // be told from the desktop's.
    own_prefer_dark_ = prefer_dark;
    signals_.emplace_back(gtk_settings_, "notify::gtk-theme-name", G_CALLBACK(on_gtk_setting), this);
  }

  // The portal first: it carries the desktop's choice inside a sandbox and out of it.
  GError* raw = nullptr;
  bus_ = glib::Object<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  glib::Error bus_error(raw);
  bool from_portal = false;
  if (bus_) {
    raw = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_.get(), kPortalName, kPortalPath, kPortalSettings, "Read",
        g_variant_new("(ss)", kAppearanceNamespace, kColorSchemeKey), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kPortalTimeoutMs, nullptr, &raw);
    glib::Error call_error(raw);
    if (reply != nullptr) {
      GVariant* inner = g_variant_get_child_value(reply, 0);
      // A 0 counts as an answer too: the portal is then followed and GSettings is not asked.
      if (const auto value = unwrap_uint(inner)) {
        desktop_ = color_scheme_from_portal(*value);
        from_portal = true;
      }
      g_variant_unref(inner);
      g_variant_unref(reply);
    }
    if (from_portal) {
      portal_subscription_ = g_dbus_connection_signal_subscribe(
          bus_.get(), kPortalName, kPortalSettings, "SettingChanged", kPortalPath, kAppearanceNamespace,
          G_DBUS_SIGNAL_FLAGS_NONE, on_portal_setting, this, nullptr);
    }
  }

  // Else GNOME's own key, when its schema is installed (asking for a missing schema aborts).
  if (!from_portal) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* schema = source ? g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE) : nullptr;
    if (schema != nullptr) {
      // Reading a key that the schema lacks aborts just as a missing schema does.
      if (g_settings_schema_has_key(schema, kColorSchemeKey)) {
        gsettings_ = glib::adopt(g_settings_new_full(schema, nullptr, nullptr));
        const glib::CharPtr nick(g_settings_get_string(gsettings_.get(), kColorSchemeKey));
        desktop_ = color_scheme_from_gsettings(nick.get());
        signals_.emplace_back(gsettings_.get(), "changed::color-scheme", G_CALLBACK(on_gsettings_changed), this);
      }
      g_settings_schema_unref(schema);
    }
  }

  // Runs even when neither source answered, since this also paints the first background.
  apply();
  // After apply(): our own change of the setting must not be taken for the user's.
  if (gtk_settings_ != nullptr) {
    signals_.emplace_back(gtk_settings_, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(on_gtk_setting), this);
  }
}

DesktopAppearance::~DesktopAppearance() {
  // The callbacks hold a raw pointer to this object, so they are cut off first. An id of 0 means
  // nothing was subscribed.
  if (portal_subscription_ != 0) g_dbus_connection_signal_unsubscribe(bus_.get(), portal_subscription_);
  signals_.clear();
  if (GdkScreen* screen = gdk_screen_get_default()) {
    gtk_style_context_remove_provider_for_screen(screen, GTK_STYLE_PROVIDER(window_style_.get()));
  }
}

void DesktopAppearance::paint_background() {
  // Asks GTK rather than desktop_, because a dark theme can make the page dark whatever the
  // desktop prefers.
  const bool dark = gtk_is_dark();
  webkit_web_view_set_background_color(view_, dark ? &kDarkBackground : &kLightBackground);
  gtk_css_provider_load_from_data(window_style_.get(), dark ? kDarkWindowCss : kLightWindowCss, -1, nullptr);
}

void DesktopAppearance::set_desktop_scheme(ColorScheme scheme) {
  if (scheme == desktop_) return;
  // Stored before apply(), whose write to GTK calls on_gtk_setting at once; that handler compares
  // against the new scheme.
  desktop_ = scheme;
  apply();
}

// What WebKitGTK itself looks at to decide prefers-color-scheme (checked against 2.50).
bool DesktopAppearance::gtk_is_dark() const {
  if (gtk_settings_ != nullptr) {
    gboolean prefer_dark = FALSE;
    char* theme = nullptr;
    g_object_get(gtk_settings_, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    const glib::CharPtr theme_name(theme);
    if (prefer_dark) return true;
    // A theme named "Adwaita-dark" counts as dark without the preference being set; the
    // environment variable uses a colon instead, as in "Adwaita:dark".
    if (theme_name && g_str_has_suffix(theme_name.get(), "-dark")) return true;
  }
  const char* env_theme = g_getenv("GTK_THEME");
  return env_theme != nullptr && g_str_has_suffix(env_theme, ":dark");
}

void DesktopAppearance::apply() {
  if (gtk_settings_ != nullptr) {
    // The user's own dark preference wins: with own_prefer_dark_ true, a desktop that prefers
    // light still gives TRUE.
    const gboolean wanted = own_prefer_dark_ || desktop_ == ColorScheme::prefer_dark;
    gboolean current = FALSE;
    g_object_get(gtk_settings_, "gtk-application-prefer-dark-theme", &current, nullptr);
    if (current != wanted) g_object_set(gtk_settings_, "gtk-application-prefer-dark-theme", wanted, nullptr);
  }
  paint_background();
}

void DesktopAppearance::on_portal_setting(GDBusConnection*, const char*, const char*, const char*, const char*,
                                          GVariant* parameters, gpointer data) {
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* value = nullptr;
  // The two strings are borrowed from the parameters and must not be freed; the value is a new
  // reference, released at the end.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
  // The subscription already filters on the namespace, but other keys in it arrive here as well.
  if (std::strcmp(name_space, kAppearanceNamespace) == 0 && std::strcmp(key, kColorSchemeKey) == 0) {
    if (const auto scheme = unwrap_uint(value)) {
      static_cast<DesktopAppearance*>(data)->set_desktop_scheme(color_scheme_from_portal(*scheme));
    }
  }
  if (value != nullptr) g_variant_unref(value);
}

void DesktopAppearance::on_gsettings_changed(GSettings* settings, const char* key, gpointer data) {
  const glib::CharPtr nick(g_settings_get_string(settings, key));
  static_cast<DesktopAppearance*>(data)->set_desktop_scheme(color_scheme_from_gsettings(nick.get()));
}

void DesktopAppearance::on_gtk_setting(GObject*, GParamSpec* param, gpointer data) {
  auto* self = static_cast<DesktopAppearance*>(data);
  // The handler also serves theme name changes, which only need the repaint.
  if (std::strcmp(g_param_spec_get_name(param), "gtk-application-prefer-dark-theme") == 0) {
    // Someone else changed it (the user's GTK settings): that becomes the user's own choice.
    gboolean prefer_dark = FALSE;
    g_object_get(self->gtk_settings_, "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    // Equal values mean the notification came from apply(). With no own preference and a desktop
    // that turns dark, both sides are 1 and nothing is recorded. With no preference on either
    // side, an outside change to 1 differs from 0 and is kept, so later desktop changes leave the
    // style dark.
    if (prefer_dark != (self->own_prefer_dark_ || self->desktop_ == ColorScheme::prefer_dark)) {
      self->own_prefer_dark_ = prefer_dark;
    }
  }
  self->paint_background();
}

}  // namespace mirovane
