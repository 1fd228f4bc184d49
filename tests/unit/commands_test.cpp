#include "shell/commands.hpp"

#include <gtest/gtest.h>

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
  for (const auto name : kCommandNames) {
    int replies = 0;
    EXPECT_TRUE(dispatch_command(name, args("{}"), [&](CommandReply) { ++replies; })) << name;
    EXPECT_EQ(replies, 1) << name;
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

TEST_F(Commands, NonAsciiErrorTextsPassUnchanged) {
  ASSERT_TRUE(invoke_command("get_workspace_snapshot", args("{}")).has_value());
  test::write_bytes(root_ + "/Metadata/cloud-session.json", "{\"baseUrl\":\"u\",\"savedAt\":\"Caf\xC3\xA9\"}");
  EXPECT_EQ(invoke_command("load_cloud_session", args("{}")).error(),
            "invalid type: string \"Caf\xC3\xA9\", expected u64 at line 1 column 31");
}

TEST_F(Commands, MissingDocumentsFolderFailsEveryCommand) {
  ::unlink((home_ + "/.config/user-dirs.dirs").c_str());
  for (const auto name : kCommandNames) {
    if (name == "create_office_document" || name == "queue_outbox_message" || name == "save_cloud_session" ||
        name == "open_workspace_file" || name == "show_in_file_manager") {
      continue;  // their arguments are taken first
    }
    EXPECT_EQ(invoke_command(name, args("{}")).error(), "Could not locate the user Documents folder.") << name;
  }
}

}  // namespace
}  // namespace mirovane
