#include "desktop/launcher.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "base/fs.hpp"
#include "base/glib.hpp"

namespace mirovane {
namespace {

// A file manager that owns its name answers at once; one that D-Bus activation starts first
// may take a few seconds. Past this the folder opens with the default handler instead.
constexpr int kFileManagerTimeoutMs = 8000;
constexpr int kPortalTimeoutMs = 8000;

struct Environment {
  glib::Object<GAppLaunchContext> context;
  std::string parent_window;
};

Environment environment_from(const LaunchEnvironmentProvider& provider) {
  if (!provider) return {};
  LaunchEnvironment env = provider();
  return {glib::Object<GAppLaunchContext>(env.context), std::move(env.parent_window)};
}

std::string error_message(const glib::Error& error) {
  return error ? std::string(error->message) : std::string("unknown error");
}

std::string type_description(std::string_view content_type) {
  const glib::CharPtr description(g_content_type_get_description(std::string(content_type).c_str()));
  return description ? std::string(description.get()) : std::string(content_type);
}

// Starts the default application for `content_type` with one file; no shell is involved: GIO
// runs the application's command line with the path as one argument (or asks it over D-Bus).
std::expected<void, std::string> launch_with_default(const std::string& path, std::string_view content_type,
                                                     const std::string& name, const Environment& env) {
  const glib::Object<GAppInfo> app(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
  if (!app) {
    return std::unexpected("No application is set to open " + name + " (" + type_description(content_type) + ")");
  }
  const glib::Object<GFile> file(g_file_new_for_path(path.c_str()));
  GList files{file.get(), nullptr, nullptr};
  GError* raw = nullptr;
  if (!g_app_info_launch(app.get(), &files, env.context.get(), &raw)) {
    const glib::Error error(raw);
    return std::unexpected(name + " could not be opened: " + error_message(error));
  }
  return {};
}

glib::Object<GDBusConnection> session_bus() {
  GError* raw = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  const glib::Error error(raw);
  return glib::Object<GDBusConnection>(bus);
}

// org.freedesktop.portal.OpenURI.OpenFile or OpenDirectory with a descriptor of the item, so
// the portal gets exactly the file that was checked.
std::expected<void, std::string> call_open_uri_portal(const char* method, const WorkspaceItem& item,
                                                      const Environment& env) {
  const auto bus = session_bus();
  if (!bus) return std::unexpected(item.name + " could not be opened: the desktop portal is not reachable");
  const int fd = ::open(item.path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::unexpected(item.name + " could not be opened: " + fs::os_error_text(errno));
  const glib::Object<GUnixFDList> fds(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* parameters = g_variant_new("(sha{sv})", env.parent_window.c_str(), 0, &options);
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
      bus.get(), "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, fds.get(), nullptr,
      nullptr, &raw);
  const glib::Error error(raw);
  if (!reply) return std::unexpected(item.name + " could not be opened: " + error_message(error));
  g_variant_unref(reply);
  return {};
}

// ShowItems for a file, ShowFolders for a folder; false when no file manager answered.
bool ask_file_manager(const WorkspaceItem& item) {
  const auto bus = session_bus();
  if (!bus) return false;
  const glib::CharPtr uri(g_filename_to_uri(item.path.c_str(), nullptr, nullptr));
  if (!uri) return false;
  const char* uris[] = {uri.get(), nullptr};
  GError* raw = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      item.is_folder ? "ShowFolders" : "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr, &raw);
  const glib::Error error(raw);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

bool use_desktop_portal() {
  if (const char* forced = std::getenv("GTK_USE_PORTAL"); forced != nullptr && std::string_view(forced) == "1") {
    return true;
  }
  return fs::exists("/.flatpak-info") || std::getenv("SNAP") != nullptr;
}

std::expected<void, std::string> DesktopLauncher::open(const WorkspaceItem& item) {
  const Environment env = environment_from(provider_);
  if (use_desktop_portal()) return call_open_uri_portal("OpenFile", item, env);
  auto launched = launch_with_default(item.path, item.content_type, item.name, env);
  if (launched) ++applications_started_;
  return launched;
}

std::expected<void, std::string> DesktopLauncher::show(const WorkspaceItem& item) {
  const Environment env = environment_from(provider_);
  if (use_desktop_portal()) return call_open_uri_portal("OpenDirectory", item, env);
  if (ask_file_manager(item)) return {};
  const std::string folder = item.is_folder ? item.path : fs::parent_of(item.path);
  auto launched = launch_with_default(folder, "inode/directory", item.name, env);
  if (launched) ++applications_started_;
  return launched;
}

std::expected<void, std::string> open_workspace_file(const std::string& root, const std::string& path,
                                                     DesktopLauncher& launcher) {
  auto item = resolve_workspace_item(root, path, ItemUse::open);
  if (!item) return std::unexpected(std::move(item.error()));
  return launcher.open(*item);
}

std::expected<void, std::string> show_in_file_manager(const std::string& root, const std::string& path,
                                                      DesktopLauncher& launcher) {
  auto item = resolve_workspace_item(root, path, ItemUse::show);
  if (!item) return std::unexpected(std::move(item.error()));
  return launcher.show(*item);
}

}  // namespace mirovane
