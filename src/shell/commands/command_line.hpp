// The command line of the executable: `invoke NAME [ARGS]`, --version, --help and the window's
// options, all from one table of options.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/launcher.hpp"

namespace mirovane {

/// What the command line asks of the window.
struct ShellOptions {
  bool automation = false;  // accept WebDriver automation (WebKitWebDriver)
  bool inspector = false;   // allow the web inspector
  bool console_to_stdout = false;  // the page's console messages go to standard output
  std::string screenshot;   // when set, save a PNG of the window here once the page has loaded
  // Where the web view's sandbox cannot start, run without it (else the app does not start).
  bool allow_unsandboxed = false;
};

/// One option of the window: "--name", or "--name=VALUE" when it takes a value.
struct WindowOption {
  std::string_view name;
  std::string_view value_name;  // empty for a flag
  std::string_view help;        // lines after the first start with a line feed
  void (*apply)(ShellOptions& options, std::string_view value);
};

inline constexpr std::array<WindowOption, 6> kWindowOptions = {{
    {"--automation", "", "accept WebDriver automation (WebKitWebDriver)",
     [](ShellOptions& o, std::string_view) { o.automation = true; }},
    {"--inspector", "", "enable the web inspector", [](ShellOptions& o, std::string_view) { o.inspector = true; }},
    {"--console-to-stdout", "", "write the page's console messages to standard output",
     [](ShellOptions& o, std::string_view) { o.console_to_stdout = true; }},
    {"--screenshot", "FILE", "save a PNG of the window to FILE once the page has loaded",
     [](ShellOptions& o, std::string_view value) { o.screenshot = std::string(value); }},
    {"--allow-unsandboxed", "",
     "run where the web view's sandbox cannot start (also\nMIROVANE_ALLOW_UNSANDBOXED=1); without it the app refuses",
     [](ShellOptions& o, std::string_view) { o.allow_unsandboxed = true; }},
    {"--gapplication-service", "", "run as the desktop's D-Bus activated service (as the launcher\nstarts it); the window opens as usual",
     [](ShellOptions&, std::string_view) {}},
}};

/// The window's options among the arguments; none when an argument is not one of them (or an
/// option that takes a value has none).
std::optional<ShellOptions> parse_shell_options(int argc, char** argv);

/// Handles the command-line forms that need no window and returns the exit status; returns
/// none when the arguments ask for the desktop app. Commands that hand items to the desktop
/// launch with `display`'s environment.
std::optional<int> run_command_line(int argc, char** argv, LaunchEnvironmentProvider display = {});

}  // namespace mirovane
