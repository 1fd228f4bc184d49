// The window's options, one table: what the command line accepts for the window, its help,
// and the rule that tells a launch of the window from the other forms of the command line.
// Standard headers only, so that the launcher can tell which executable to start without
// linking any room.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

/// The option an argument names, with its value; none when it names none.
constexpr std::optional<std::pair<const WindowOption*, std::string_view>> match_window_option(std::string_view arg) {
  for (const WindowOption& option : kWindowOptions) {
    if (option.value_name.empty()) {
      if (arg == option.name) return std::pair{&option, std::string_view()};
    } else if (arg.starts_with(option.name) && arg.size() > option.name.size() + 1 && arg[option.name.size()] == '=') {
      return std::pair{&option, arg.substr(option.name.size() + 1)};
    }
  }
  return std::nullopt;
}

/// Whether the arguments ask for the window: every one names a window option (or there are
/// none). Any other command line is the command line's: a command, --version, --help, or a
/// usage error.
constexpr bool asks_for_window(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!match_window_option(argv[i])) return false;
  }
  return true;
}

}  // namespace mirovane
