#include "shell/command_line/command_line.hpp"

#include <cstdio>

#include "base/json.hpp"
#include "mirovane/settings.hpp"
#include "shell/commands/commands.hpp"
#include "sync/pass_messages.hpp"
#include "transfer/files_upload.hpp"
#include "transfer/mail_delivery.hpp"
#include "transfer/pass.hpp"

namespace mirovane {
namespace {

constexpr std::string_view kProgram = "mirovane-offline-workspace";
constexpr std::size_t kUsageWidth = 90;
constexpr std::size_t kHelpColumn = 25;  // where the options' and commands' texts start

std::string option_form(const WindowOption& option) {
  std::string form(option.name);
  if (!option.value_name.empty()) form.append("=").append(option.value_name);
  return form;
}

// "Usage: PROGRAM [--a] [--b] ...", wrapped under the first option.
std::string usage_line() {
  const std::string lead = "Usage: " + std::string(kProgram);
  std::string text = lead;
  std::size_t line_start = 0;
  for (const WindowOption& option : kWindowOptions) {
    const std::string item = " [" + option_form(option) + "]";
    if (text.size() - line_start + item.size() > kUsageWidth) {
      text += "\n";
      line_start = text.size();
      text += std::string(lead.size(), ' ');
    }
    text += item;
  }
  return text + "\n";
}

// "  NAME" padded to the help column, then the help; its further lines indented to the column.
std::string help_entry(std::string_view name, std::string_view help) {
  std::string text = "  " + std::string(name);
  text += text.size() + 1 < kHelpColumn ? std::string(kHelpColumn - text.size(), ' ') : std::string(" ");
  for (char c : help) {
    text += c;
    if (c == '\n') text += std::string(kHelpColumn, ' ');
  }
  return text + "\n";
}

// The help text: the options from their table, the commands from the command table.
std::string usage() {
  std::string text = usage_line();
  text += "       " + std::string(kProgram) + " invoke [--messages] COMMAND [ARGS | -]\n";
  text += "       " + std::string(kProgram) + " sync [--now] [--messages]\n";
  text += "       " + std::string(kProgram) + " --version | --help\n";
  text += "\nWithout arguments, opens the workspace window.\n";
  text += help_entry("invoke COMMAND [ARGS]",
                     "run one command and print its JSON result; ARGS is one JSON\nvalue (default {}), - reads it from "
                     "standard input. Commands and\ntheir arguments:");
  for (const Command& command : command_table()) {
    text += std::string(kHelpColumn + 2, ' ') + std::string(command.name);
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
  text += help_entry("sync [--now]",
                     "deliver the queued messages and upload the queued documents through\nthe mail server and "
                     "the WebDAV folder of the delivery settings, then exit\n(--now: also those waiting to retry)");
  text += help_entry("--messages", "with invoke or sync: write the window's messages, one JSON object a\nline, "
                                   "instead of the text for people");
  for (const WindowOption& option : kWindowOptions) text += help_entry(option_form(option), option.help);
  text += help_entry("--version", "print the version");
  text += help_entry("--help", "print this help");
  return text;
}

int usage_error(const std::string& why) {
  std::fprintf(stderr, "%s: %s\n\n%s", std::string(kProgram).c_str(), why.c_str(), usage().c_str());
  return 2;
}

// One sync pass in this process: a line per job, then "summary {...}"; with --messages, the
// window's messages instead.
int sync(int argc, char** argv) {
  PassOptions options;
  bool messages = false;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--now") options.due_now = true;
    else if (arg == "--messages") messages = true;
    else return usage_error("unknown argument to sync: " + std::string(arg));
  }
  CommandContext context;
  const auto root = prepare_workspace(context);
  if (!root) {
    std::fprintf(stderr, "%s\n", root.error().c_str());
    return 1;
  }
  if (messages) {
    options.tell = [](const PassMessage& message) {
      std::fputs(message_line(message).c_str(), stdout);
      std::fflush(stdout);
    };
  }
  auto report = run_sync_pass(*root, *context.secrets, options);
  if (!report) {
    std::fprintf(stderr, "%s\n", report.error().c_str());
    // Another pass is at work: this one did nothing, which is no failure.
    const bool running = report.error() == kSyncRunning;
    PassReport none;
    if (!running) none.stopped = report.error();
    if (messages) std::fputs(message_line(summary_message(none)).c_str(), stdout);
    else std::printf("summary %s\n", json::compact(to_record(PassReport{})).c_str());
    return running ? 0 : 1;
  }
  if (!messages) {
    for (const auto& line : report->lines) std::printf("%s\n", line.c_str());
    if (!report->stopped.empty()) std::fprintf(stderr, "%s\n", report->stopped.c_str());
    std::printf("summary %s\n", json::compact(to_record(*report)).c_str());
  }
  return report->clean() ? 0 : 1;
}

int invoke(int argc, char** argv) {
  int first = 2;
  const bool messages = argc > 2 && std::string_view(argv[2]) == "--messages";
  if (messages) ++first;
  if (argc < first + 1 || argc > first + 2) return usage_error("invoke takes a command name and at most one JSON argument");
  CommandPayload payload;
  if (argc == first + 2) {
    std::string text = argv[first + 1];
    // "-": the arguments from standard input, where no other process can read them (a password).
    if (text == "-") {
      text.clear();
      char buffer[4096];
      for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;) text.append(buffer, n);
    }
    auto args = json::parse(text);
    if (!args) return usage_error("ARGS is not valid JSON: " + args.error());
    payload.args = std::move(*args);
  }
  // The launcher has no environment provider here: without a window there is no event to
  // time a start-up notification by, and GIO hands the launched application this process's
  // environment, its display included.
  CommandContext context;
  // Here the checks run in this process: it has no window to hold.
  context.check_delivery = [&context](const std::string& root, const json::Value& args, auto done) {
    done(check_delivery(root, *context.secrets, args));
  };
  const CommandText reply = invoke_command(context, argv[first], payload);
  if (messages) {
    std::expected<json::Value, std::string> answer = std::unexpected(reply ? std::string() : reply.error());
    if (reply) answer = json::parse(*reply).value_or(json::Value());
    std::fputs(message_line(reply_message(std::move(answer))).c_str(), stdout);
    return reply ? 0 : 1;
  }
  if (!reply) {
    std::fprintf(stderr, "%s\n", reply.error().c_str());
    return 1;
  }
  std::printf("%s\n", reply->c_str());
  return 0;
}

}  // namespace

std::optional<int> run_command_line(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "invoke") return invoke(argc, argv);
  if (first == "sync") return sync(argc, argv);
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
    if (!match_window_option(argv[i])) return usage_error("unknown argument: " + std::string(argv[i]));
  }
  return std::nullopt;
}

}  // namespace mirovane
