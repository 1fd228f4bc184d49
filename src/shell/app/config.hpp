// The shell's configuration: window settings, the application's identity and icon, the
// content-security setting, the interface files and the bridge script, assembled once at
// start-up before the window exists.
#pragma once

#include <glib.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app/icon.hpp"
#include "shell/commands/window_options.hpp"
#include "shell/webview/assets.hpp"

namespace mirovane {

/// The window's options as GLib's option entries, from their table (window_options.hpp); GLib
/// adds --gapplication-service itself. The entries point into this record, which must outlive
/// the parse.
class WindowOptionEntries {
 public:
  WindowOptionEntries();
  WindowOptionEntries(const WindowOptionEntries&) = delete;
  WindowOptionEntries& operator=(const WindowOptionEntries&) = delete;

  /// Ends with the empty entry GLib looks for.
  const GOptionEntry* get() const { return entries_.data(); }

 private:
  std::vector<std::string> texts_;  // names, help lines and value names; not resized once pointed into
  std::vector<GOptionEntry> entries_;
};

/// The window's options that GLib found on the command line (without storage of their own,
/// each given one is in `found`), with MIROVANE_ALLOW_UNSANDBOXED=1 counting as
/// --allow-unsandboxed.
ShellOptions shell_options(GVariantDict* found);

struct WindowSettings {
  std::string label;
  std::string title;
  int width = 0;  // initial inner size, logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

struct AppIdentity {
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
  std::string author;
  std::string app_id;
};

struct ShellConfig {
  WindowSettings window;
  AppIdentity identity;
  std::span<const std::uint8_t, kIconSize * kIconSize * 4> icon;
  std::optional<std::string> content_security_policy;  // sent with every page; none: no header
  AssetTable files;
  std::string entry_uri;
  std::string bridge_token;   // this run's secret, carried by every bridge request
  std::string bridge_script;  // injected into the app's pages
  ShellOptions options;
};

/// Assembles the configuration; fails when the interface files lack the entry page.
std::expected<ShellConfig, std::string> assemble_shell_config(const ShellOptions& options, AssetTable files);

}  // namespace mirovane
