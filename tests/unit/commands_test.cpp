#include "shell/commands.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "base/fs.hpp"
#include "test_support.hpp"

namespace mirovane {
namespace {

CommandPayload args(const std::string& text) { return CommandPayload{json::parse(text).value(), false}; }

class Commands : public test::TempHome {};

TEST_F(Commands, ArgumentErrorsUseTheBridgeTexts) {
  const std::tuple<const char*, std::string, std::string> cases[] = {
      {"create_office_document", R"({"kind":"document"})",
       "invalid args `title` for command `create_office_document`: command create_office_document missing required key title"},
      {"create_office_document", R"({"kind":"document","title":5})",
       "invalid args `title` for command `create_office_document`: invalid type: integer `5`, expected a string"},
      {"create_office_document", R"({"kind":null,"title":"x"})",
       "invalid args `kind` for command `create_office_document`: invalid type: null, expected a string"},
      {"create_office_document", R"({"Kind":"document","title":"x"})",
       "invalid args `kind` for command `create_office_document`: command create_office_document missing required key kind"},
      {"queue_outbox_message", R"({"subject":"s"})",
       "invalid args `to` for command `queue_outbox_message`: command queue_outbox_message missing required key to"},
      {"queue_outbox_message", R"({"to":"a","subject":["x"],"body":1})",
       "invalid args `subject` for command `queue_outbox_message`: invalid type: sequence, expected a string"},
      {"queue_outbox_message", R"({"to":"a","subject":"s","body":{}})",
       "invalid args `body` for command `queue_outbox_message`: invalid type: map, expected a string"},
      {"queue_outbox_message", R"({"to":true,"subject":"s","body":"b"})",
       "invalid args `to` for command `queue_outbox_message`: invalid type: boolean `true`, expected a string"},
      {"save_cloud_session", R"({"session":"x"})",
       "invalid args `session` for command `save_cloud_session`: invalid type: string \"x\", expected struct CloudSession"},
      {"save_cloud_session", R"([{"session":{}}])",
       "invalid args `session` for command `save_cloud_session`: command save_cloud_session missing required key session"},
      {"save_cloud_session", R"({"session":{"baseUrl":"u"}})",
       "invalid args `session` for command `save_cloud_session`: missing field `offlineToken`"},
      {"create_office_document", R"("title")",
       "invalid args `kind` for command `create_office_document`: command create_office_document missing required key kind"},
  };
  for (const auto& [name, payload, error] : cases) {
    const auto reply = invoke_command(name, args(payload));
    ASSERT_FALSE(reply.has_value()) << name << " " << payload;
    EXPECT_EQ(reply.error(), error);
    EXPECT_EQ(invoke_command_text(name, args(payload)).error(), error);
  }
  // Nothing ran: no workspace was even made.
  EXPECT_FALSE(fs::exists(root_));
}

TEST_F(Commands, RawBytesPayloadIsRefusedOnlyWhereArgumentsAreTaken) {
  CommandPayload bytes;
  bytes.raw_bytes = true;
  EXPECT_EQ(invoke_command("create_office_document", bytes).error(),
            "invalid args `kind` for command `create_office_document`: command create_office_document expected a "
            "value for key kind but the IPC call used a bytes payload");
  EXPECT_EQ(invoke_command("save_cloud_session", bytes).error(),
            "invalid args `session` for command `save_cloud_session`: command save_cloud_session expected a value "
            "for key session but the IPC call used a bytes payload");
  EXPECT_TRUE(invoke_command("get_device_identity", bytes).has_value());
}

TEST_F(Commands, UnknownNamesAreNotTakenAndRepeatedAsSent) {
  for (const char* name : {"get_device_identityy", "Get_Device_Identity", "", "launch \xC3\xA9"}) {
    bool replied = false;
    EXPECT_FALSE(dispatch_command(name, CommandPayload{}, [&](CommandReply) { replied = true; }));
    EXPECT_FALSE(replied);
    EXPECT_EQ(invoke_command(name, CommandPayload{}).error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(Commands, EachKnownCommandRepliesExactlyOnce) {
  for (const Command& command : command_table()) {
    int replies = 0;
    EXPECT_TRUE(dispatch_command(command.name, args("{}"), [&](CommandReply) { ++replies; })) << command.name;
    EXPECT_EQ(replies, 1) << command.name;
  }
}

TEST_F(Commands, ResultsAreCompactRecordsAndNullsWhereNothingIsStored) {
  const auto loaded = invoke_command("load_cloud_session", args(R"({"ignored":1})"));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(json::compact(*loaded), "null");
  const auto cleared = invoke_command("clear_cloud_session", args("{}"));
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(json::compact(*cleared), "null");
  const auto identity = invoke_command("get_device_identity", args("[1,2]"));
  ASSERT_TRUE(identity.has_value());
  EXPECT_TRUE(json::compact(*identity).starts_with("{\"deviceId\":\"mow-"));
  const auto snapshot = invoke_command("get_workspace_snapshot", args("null"));
  ASSERT_TRUE(snapshot.has_value());
  EXPECT_TRUE(json::compact(*snapshot).starts_with("{\"root_dir\":\""));
}

TEST_F(Commands, TextRepliesAreTheRecordsCompactText) {
  // The snapshot commands write their text without the record; the others print the record.
  ASSERT_TRUE(invoke_command("initialize_workspace", args("{}")).has_value());
  test::write_bytes(root_ + "/Documents/Tab\tand \"quote\".odt", "x");
  for (const char* name : {"initialize_workspace", "get_workspace_snapshot", "get_device_identity", "load_cloud_session"}) {
    const auto text = invoke_command_text(name, args("{}"));
    const auto reply = invoke_command(name, args("{}"));
    ASSERT_TRUE(text.has_value() && reply.has_value()) << name;
    EXPECT_EQ(*text, json::compact(*reply)) << name;
  }
  EXPECT_EQ(invoke_command_text("get_snapshot", args("{}")).error(), "Command get_snapshot not found");
}

TEST_F(Commands, NonAsciiErrorTextsPassUnchanged) {
  ASSERT_TRUE(invoke_command("get_workspace_snapshot", args("{}")).has_value());
  test::write_bytes(root_ + "/Metadata/cloud-session.json", "{\"baseUrl\":\"u\",\"savedAt\":\"Caf\xC3\xA9\"}");
  EXPECT_EQ(invoke_command("load_cloud_session", args("{}")).error(),
            "invalid type: string \"Caf\xC3\xA9\", expected u64 at line 1 column 31");
}

TEST_F(Commands, MissingDocumentsFolderFailsEveryCommand) {
  ::unlink((home_ + "/.config/user-dirs.dirs").c_str());
  for (const Command& command : command_table()) {
    if (!command.args.empty()) continue;  // their missing arguments are refused first
    EXPECT_EQ(invoke_command(command.name, args("{}")).error(), "Could not locate the user Documents folder.")
        << command.name;
  }
}

// The interface's list of commands: one line per command in the `Commands` block of
// ui/src/bridge.ts, "name: { args: NoArgs | { key: Type; ... }; result: Type };".
struct InterfaceCommand {
  std::string name;
  std::vector<std::pair<std::string, std::string>> args;  // key, TypeScript type
  std::string result;
};

std::vector<InterfaceCommand> interface_commands(const std::string& source) {
  const auto start = source.find("export interface Commands {\n");
  const auto end = source.find("\n}\n", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::vector<InterfaceCommand> out;
  const std::regex line_form(R"(^  (\w+): \{ args: (NoArgs|\{ (.*) \}); result: (.+) \};$)");
  const std::regex arg_form(R"((\w+): ([^;]+))");
  std::istringstream block(source.substr(start, end - start));
  std::string line;
  std::getline(block, line);  // the opening line
  while (std::getline(block, line)) {
    std::smatch m;
    if (!std::regex_match(line, m, line_form)) {
      ADD_FAILURE() << "a line of the Commands block is not of the form \"name: { args: ...; result: ... };\": " << line;
      continue;
    }
    InterfaceCommand command{m[1], {}, m[4]};
    const std::string args = m[3];
    for (auto it = std::sregex_iterator(args.begin(), args.end(), arg_form); it != std::sregex_iterator(); ++it) {
      command.args.emplace_back((*it)[1], (*it)[2]);
    }
    out.push_back(std::move(command));
  }
  return out;
}

TEST(CommandTable, MatchesTheInterfaceCommandTypes) {
  const std::string source = test::read_bytes(MIROVANE_SOURCE_DIR "/ui/src/bridge.ts");
  const auto listed = interface_commands(source);
  const auto table = command_table();
  ASSERT_EQ(listed.size(), table.size()) << "ui/src/bridge.ts lists " << listed.size() << " commands";
  for (std::size_t i = 0; i < table.size(); ++i) {
    const Command& native = table[i];
    const InterfaceCommand& typed = listed[i];
    EXPECT_EQ(typed.name, native.name) << "command " << i;
    EXPECT_EQ(typed.result, native.result) << native.name;
    ASSERT_EQ(typed.args.size(), native.args.size()) << native.name;
    for (std::size_t k = 0; k < native.args.size(); ++k) {
      EXPECT_EQ(typed.args[k].first, native.args[k].key) << native.name;
      EXPECT_EQ(typed.args[k].second, native.args[k].kind == ArgKind::text ? "string" : "CloudSession") << native.name;
    }
  }
}

TEST(CommandTable, NamesAreUniqueAndEachRowHasABody) {
  std::set<std::string_view> names;
  for (const Command& command : command_table()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_NE(command.body, nullptr) << command.name;
    EXPECT_EQ(find_command(command.name), &command);
  }
  EXPECT_EQ(find_command("Clear_cloud_session"), nullptr);
}

}  // namespace
}  // namespace mirovane
