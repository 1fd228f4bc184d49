// The bridge's argument taking: a command name and any JSON payload (or a bytes payload).
// Input: the name, a line feed, then the payload's JSON text; a name written "#name" sends a
// bytes payload instead. HOME points at an empty folder without a user-dirs file, so every
// command body stops at "Could not locate the user Documents folder." and nothing touches the
// disk: what is checked is the argument taking in front of it.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "account/cloud_session.hpp"
#include "fuzz_support.hpp"
#include "shell/commands/commands.hpp"

using namespace mirovane;

namespace {

constexpr char kNoDocuments[] = "Could not locate the user Documents folder.";

// One fixed folder, shared by every run and every fork of one: it must stay empty.
const std::string& home() {
  static const std::string path = (std::filesystem::temp_directory_path() / "mirovane-fuzz-empty-home").string();
  return path;
}

bool home_is_empty() {
  std::error_code error;
  return std::filesystem::is_directory(home(), error) && std::filesystem::is_empty(home(), error) && !error;
}

// Checked at the start and every so often (a listing per call would cost more than the
// call): nothing was written.
void use_empty_home() {
  static const bool ready = [] {
    std::error_code error;
    std::filesystem::create_directories(home(), error);
    FUZZ_CHECK(home_is_empty(), home() + " must be an empty folder");
    setenv("HOME", home().c_str(), 1);
    unsetenv("XDG_CONFIG_HOME");
    return true;
  }();
  static unsigned calls = 0;
  if (ready && ++calls % 1024 == 0) FUZZ_CHECK(home_is_empty(), home());
}

std::string invalid_args(std::string_view name, std::string_view key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(name) + "`: " + detail;
}

// The reply the command table prescribes for these arguments, with the session detail taken
// from the session reader.
std::string expected_reply(std::string_view name, const CommandPayload& payload) {
  std::vector<std::string_view> keys;
  if (name == "create_office_document") keys = {"kind", "title"};
  if (name == "queue_outbox_message") keys = {"to", "subject", "body"};
  if (name == "save_cloud_session") keys = {"session"};
  if (name == "open_workspace_file" || name == "show_in_file_manager") keys = {"path"};
  for (const auto key : keys) {
    const std::string k(key), n(name);
    if (payload.raw_bytes) {
      return invalid_args(name, key, "command " + n + " expected a value for key " + k + " but the IPC call used a bytes payload");
    }
    if (!payload.args.is_object() || !payload.args.contains(k)) {
      return invalid_args(name, key, "command " + n + " missing required key " + k);
    }
    const json::Value& v = payload.args.at(k);
    if (key == "session") {
      const auto session = session_from_value(v);
      if (!session) return invalid_args(name, key, session.error());
    } else if (!v.is_string()) {
      return invalid_args(name, key, json::invalid_type(v, "a string"));
    }
  }
  return kNoDocuments;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  use_empty_home();
  const std::string_view input = fuzz::as_text(data, size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  std::string_view name = input.substr(0, line_end);
  CommandPayload payload;
  if (name.starts_with('#')) {
    name.remove_prefix(1);
    payload.raw_bytes = true;
  } else {
    auto args = json::parse(input.substr(line_end + 1));
    if (!args) return 0;
    payload.args = std::move(*args);
  }
  const auto table = command_table();
  const bool known = std::ranges::find(table, name, &Command::name) != table.end();

  static CommandContext context;
  const CommandText invoked = invoke_command(context, name, payload);
  FUZZ_CHECK(!invoked.has_value(), fuzz::escaped(name));
  if (!known) {
    FUZZ_CHECK(invoked.error() == "Command " + std::string(name) + " not found", invoked.error());
    return 0;
  }
  const std::string& error = invoked.error();
  FUZZ_CHECK(error == kNoDocuments || error.starts_with("invalid args `"), error);
  FUZZ_CHECK(error == expected_reply(name, payload), error + "\nexpected: " + expected_reply(name, payload));
  return 0;
}
