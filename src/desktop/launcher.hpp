// Hands workspace items to the desktop: files to their default application, items to the file
// manager. GIO and D-Bus only; the window supplies a launch context for its display.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "workspace/workspace_item.hpp"

namespace mirovane {

/// What a launch needs from the display: a launch context (start-up notification, the
/// display's environment) and the parent window's handle for portals ("x11:XID" or empty).
struct LaunchEnvironment {
  GAppLaunchContext* context = nullptr;  // owned: one reference, released by the launcher
  std::string parent_window;
};

/// Called at each launch; without a provider launches have no context and no parent window.
using LaunchEnvironmentProvider = std::function<LaunchEnvironment()>;

/// True when the app runs in a sandbox and reaches the desktop through its portals (a Flatpak
/// or Snap, or GTK_USE_PORTAL=1).
bool use_desktop_portal();

/// A launch's answer, given on the thread-default main context of the caller.
using LaunchDone = std::function<void(std::expected<void, std::string>)>;

/// The desktop's side of launches: the display's launch environment, which the window sets
/// while it is open, and a count of the applications started through it. Every launch answers
/// asynchronously: no desktop service that is slow or stuck holds the caller's thread.
class DesktopLauncher {
 public:
  void set_environment_provider(LaunchEnvironmentProvider provider) { provider_ = std::move(provider); }

  /// Opens a regular file in the default application for its content type (by the path its
  /// checked descriptor names), or hands the descriptor to the OpenURI portal when sandboxed.
  /// Fails with a text naming the item when no application is set for the type (with the
  /// type's description) or the launch fails.
  void open(WorkspaceItem item, LaunchDone done);

  /// Asks the file manager (org.freedesktop.FileManager1) to show the item selected, or the
  /// OpenURI portal when sandboxed; when no file manager answers within a few seconds, opens
  /// the folder (a file's containing folder) with the default application for folders.
  void show(WorkspaceItem item, LaunchDone done);

  /// How many applications this launcher has started itself (portal and file-manager calls
  /// start none here): what tells a test that a refused item reached no application.
  std::uint64_t applications_started() const { return *applications_started_; }

 private:
  LaunchEnvironmentProvider provider_;
  std::shared_ptr<std::uint64_t> applications_started_ = std::make_shared<std::uint64_t>(0);
};

/// The commands' work: resolve the path against the workspace `root` by the workspace item
/// rule and hand the item to the desktop. Each answers with the first error text met.
void open_workspace_file(const std::string& root, const std::string& path, DesktopLauncher& launcher,
                         LaunchDone done);
void show_in_file_manager(const std::string& root, const std::string& path, DesktopLauncher& launcher,
                          LaunchDone done);

}  // namespace mirovane
