/*
 * Answers the command lines that need no window and tells the caller to open one for the rest.
 * run_command_line looks for invoke, --version and --help in the first argument, then checks the
 * arguments as window options and returns none when they pass. invoke parses the JSON, hands it to
 * invoke_command and prints the reply. Results go to standard output and errors to standard error;
 * the status is 0 for success, 1 for a failed command and 2 for wrong usage.
 */
#include "shell/cli.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "mirovane/settings.hpp"
#include "shell/commands.hpp"

namespace mirovane {
namespace {

constexpr std::string_view kUsageHead =
    "Usage: mirovane-offline-workspace [--automation] [--inspector] [--console-to-stdout]\n"
    "                                  [--screenshot=FILE] [--allow-unsandboxed]\n"
    "       mirovane-offline-workspace invoke COMMAND [ARGS]\n"
    "       mirovane-offline-workspace --version | --help\n"
    "\n"
    "Without arguments, opens the workspace window.\n"
    "  invoke COMMAND [ARGS]  run one command and print its JSON result; ARGS is one JSON\n"
    "                         value (default {}). Commands and their arguments:\n";

constexpr std::string_view kUsageTail =
    "  --automation           accept WebDriver automation (WebKitWebDriver)\n"
    "  --inspector            enable the web inspector\n"
    "  --console-to-stdout    write the page's console messages to standard output\n"
    "  --screenshot=FILE      save a PNG of the window to FILE once the page has loaded\n"
    "  --allow-unsandboxed    run where the web view's sandbox cannot start (also\n"
    "                         MIROVANE_ALLOW_UNSANDBOXED=1); without it the app refuses\n"
    "  --version              print the version\n"
    "  --help                 print this help\n";

// The help text, its list of commands taken from the command table.
std::string usage() {
  std::string text(kUsageHead);
  for (const Command& command : command_table()) {
    text += "                           " + std::string(command.name);
    // Gives {"kind": string, "title": string} for create_office_document; a command without
    // arguments shows its name alone.
    if (!command.args.empty()) {
      text += " {";
      for (std::size_t i = 0; i < command.args.size(); ++i) {
        const CommandArg& arg = command.args[i];
        text += (i == 0 ? "\"" : ", \"") + std::string(arg.key) + "\": ";
        text += arg.kind == ArgKind::text ? "string" : "object";
      }
      text += "}";
    }
    text += "\n";
  }
  text += kUsageTail;
  return text;
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "mirovane-offline-workspace: %s\n\n%s", why.c_str(), usage().c_str());
  return 2;
}

int invoke(int argc, char** argv) {
  // argc counts the program name and the word invoke, so 3 means no ARGS and 4 means that ARGS is
  // argv[3].
  if (argc < 3 || argc > 4) return usage_error("invoke takes a command name and at most one JSON argument");
  CommandPayload payload;
  if (argc == 4) {
    auto args = json::parse(argv[3]);
    if (!args) return usage_error("ARGS is not valid JSON: " + args.error());
    payload.args = std::move(*args);
  }
  // Without ARGS the payload keeps its default empty object, so a command that needs a key fails
  // here with status 1, not as a usage error.
  const CommandReply reply = invoke_command(argv[2], payload);
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::printf("%s\n", json::compact(*reply).c_str());
  return 0;
}

}  // namespace

std::optional<int> run_command_line(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "invoke") return invoke(argc, argv);
  if (first == "--version") {
    std::printf("%s\n", settings::kVersion);
    return 0;
  }
  if (first == "--help" || first == "-h") {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  // Window options are the shell's; anything else is a usage error.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // The length test refuses --screenshot= without a file name, which then counts as an unknown
    // argument.
    const bool screenshot = arg.starts_with("--screenshot=") && arg.size() > std::string_view("--screenshot=").size();
    if (arg != "--automation" && arg != "--inspector" && arg != "--console-to-stdout" && arg != "--allow-unsandboxed" &&
        !screenshot) {
      return usage_error("unknown argument: " + std::string(arg));
    }
  }
  return std::nullopt;
}

}  // namespace mirovane
