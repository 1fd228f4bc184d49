#include "desktop/launcher.hpp"

#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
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

// One launch under way: what it hands over, and where its answer goes.
struct Launch {
  WorkspaceItem item;
  Environment env;
  LaunchDone done;
  std::shared_ptr<std::uint64_t> started;  // the launcher's count, which may outlive it
  const char* portal_method = nullptr;     // OpenFile or OpenDirectory, when sandboxed
  bool started_application = false;

  void finish(std::expected<void, std::string> result) {
    if (result && started_application) ++*started;
    done(std::move(result));
  }
};

// Starts the default application for `content_type` with one file; no shell is involved: GIO
// runs the application's command line with the path as one argument (or asks it over D-Bus).
void launch_with_default(std::unique_ptr<Launch> launch, const std::string& path, std::string_view content_type) {
  const std::string& name = launch->item.name;
  const glib::Object<GAppInfo> app(g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
  if (!app) {
    launch->finish(
        std::unexpected("No application is set to open " + name + " (" + type_description(content_type) + ")"));
    return;
  }
  const glib::CharPtr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  if (!uri) {
    launch->finish(std::unexpected(name + " could not be opened: its path is not a file address"));
    return;
  }
  GList uris{uri.get(), nullptr, nullptr};
  GAppLaunchContext* context = launch->env.context.get();
  g_app_info_launch_uris_async(
      app.get(), &uris, context, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* raw = nullptr;
        if (!g_app_info_launch_uris_finish(G_APP_INFO(source), result, &raw)) {
          const glib::Error error(raw);
          launch->finish(std::unexpected(launch->item.name + " could not be opened: " + error_message(error)));
          return;
        }
        launch->started_application = true;
        launch->finish({});
      },
      launch.release());
}

// The path a launch by path hands over: where the checked descriptor is now. Between this and
// the application opening the path, only a process of the same user can swap it, and such a
// process could open any file of that user itself.
void launch_checked_path(std::unique_ptr<Launch> launch, std::string_view content_type) {
  auto path = current_item_path(launch->item);
  if (!path) {
    launch->finish(std::unexpected(std::move(path.error())));
    return;
  }
  launch_with_default(std::move(launch), *path, content_type);
}

// org.freedesktop.portal.OpenURI.OpenFile or OpenDirectory with the checked descriptor, so the
// portal gets exactly the file that was checked.
void call_open_uri_portal(std::unique_ptr<Launch> launch, GDBusConnection* bus) {
  const int fd = ::fcntl(launch->item.descriptor.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    launch->finish(std::unexpected(launch->item.name + " could not be opened: " + fs::os_error_text(errno)));
    return;
  }
  const glib::Object<GUnixFDList> fds(g_unix_fd_list_new_from_array(&fd, 1));  // takes the descriptor
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  GVariant* parameters = g_variant_new("(sha{sv})", launch->env.parent_window.c_str(), 0, &options);
  const char* method = launch->portal_method;
  g_dbus_connection_call_with_unix_fd_list(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", "org.freedesktop.portal.OpenURI",
      method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, fds.get(), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* raw = nullptr;
        const glib::Variant reply(
            g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), nullptr, result, &raw));
        const glib::Error error(raw);
        if (!reply) {
          launch->finish(std::unexpected(launch->item.name + " could not be opened: " + error_message(error)));
          return;
        }
        launch->finish({});
      },
      launch.release());
}

// ShowItems for a file, ShowFolders for a folder; when no file manager answers in time, the
// folder opens with the default application for folders.
void ask_file_manager(std::unique_ptr<Launch> launch, GDBusConnection* bus) {
  const glib::CharPtr uri(g_filename_to_uri(launch->item.path.c_str(), nullptr, nullptr));
  if (!uri) {
    launch->finish(std::unexpected(launch->item.name + " could not be shown: its path is not a file address"));
    return;
  }
  const char* uris[] = {uri.get(), nullptr};
  const char* method = launch->item.is_folder ? "ShowFolders" : "ShowItems";
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", method,
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* raw = nullptr;
        const glib::Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &raw));
        const glib::Error error(raw);
        if (reply) {
          launch->finish({});
          return;
        }
        auto path = current_item_path(launch->item);
        if (!path) {
          launch->finish(std::unexpected(std::move(path.error())));
          return;
        }
        const std::string folder = launch->item.is_folder ? *path : fs::parent_of(*path);
        launch_with_default(std::move(launch), folder, "inode/directory");
      },
      launch.release());
}

// The session bus, reached without waiting; then the portal or the file manager.
void on_session_bus(std::unique_ptr<Launch> launch) {
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
        GError* raw = nullptr;
        const glib::Object<GDBusConnection> bus(g_bus_get_finish(result, &raw));
        const glib::Error error(raw);
        if (launch->portal_method != nullptr) {
          if (!bus) {
            launch->finish(std::unexpected(launch->item.name + " could not be opened: the desktop portal is not reachable"));
            return;
          }
          call_open_uri_portal(std::move(launch), bus.get());
          return;
        }
        if (!bus) {
          auto path = current_item_path(launch->item);
          if (!path) {
            launch->finish(std::unexpected(std::move(path.error())));
            return;
          }
          const std::string folder = launch->item.is_folder ? *path : fs::parent_of(*path);
          launch_with_default(std::move(launch), folder, "inode/directory");
          return;
        }
        ask_file_manager(std::move(launch), bus.get());
      },
      launch.release());
}

}  // namespace

bool use_desktop_portal() {
  if (const char* forced = std::getenv("GTK_USE_PORTAL"); forced != nullptr && std::string_view(forced) == "1") {
    return true;
  }
  return fs::exists("/.flatpak-info") || std::getenv("SNAP") != nullptr;
}

void DesktopLauncher::open(WorkspaceItem item, LaunchDone done) {
  auto launch = std::make_unique<Launch>(
      Launch{std::move(item), environment_from(provider_), std::move(done), applications_started_});
  if (use_desktop_portal()) {
    launch->portal_method = "OpenFile";
    on_session_bus(std::move(launch));
    return;
  }
  const std::string type = launch->item.content_type;
  launch_checked_path(std::move(launch), type);
}

void DesktopLauncher::show(WorkspaceItem item, LaunchDone done) {
  auto launch = std::make_unique<Launch>(
      Launch{std::move(item), environment_from(provider_), std::move(done), applications_started_});
  if (use_desktop_portal()) launch->portal_method = "OpenDirectory";
  on_session_bus(std::move(launch));
}

void open_workspace_file(const std::string& root, const std::string& path, DesktopLauncher& launcher,
                         LaunchDone done) {
  auto item = resolve_workspace_item(root, path, ItemUse::open);
  if (!item) {
    done(std::unexpected(std::move(item.error())));
    return;
  }
  launcher.open(std::move(*item), std::move(done));
}

void show_in_file_manager(const std::string& root, const std::string& path, DesktopLauncher& launcher,
                          LaunchDone done) {
  auto item = resolve_workspace_item(root, path, ItemUse::show);
  if (!item) {
    done(std::unexpected(std::move(item.error())));
    return;
  }
  launcher.show(std::move(*item), std::move(done));
}

}  // namespace mirovane
