// The pieces of mail delivery that need no server: reading a queued message file back, the
// message made for the wire (read back with GMime's own parser), the delivery settings, and
// what a pass leaves for the user to hear of.
#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/desktop_secret_store.hpp"
#include "base/fs.hpp"
#include "mail/message_file.hpp"
#include "mail/outbox.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/outgoing_message.hpp"
#include "sync/pass_notices.hpp"
#include "mail_read_back.hpp"
#include "memory_secret_store.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

// Writes a queued message with queued_message_text and parses it again, so writer and reader are
// held to one format. The recipient goes in with a space on each side and comes back trimmed,
// while the body must return byte for byte.
TEST(MessageFile, ReadsBackWhatTheOutboxWrites) {
  std::string long_subject;
  for (int i = 0; i < 300; ++i) long_subject += "word ";
  // Drops the trailing space so that adding " end" leaves single spaces throughout. The subject is
  // then 1,503 characters: 300 times 5, less 1, plus 4.
  long_subject.pop_back();
  // The body holds a blank line of its own, so the parser must end the headers at the first blank
  // line only. The lines starting with a dot and with "From" must come back as they were written.
  const std::string body = "Hello,\n\n. a dot\nFrom me\n";
  const auto read = parse_message_file(queued_message_text(" Ana <ana@x.example> ", long_subject + " end", body));
  ASSERT_TRUE(read.has_value()) << read.error();
  EXPECT_EQ(read->to, "Ana <ana@x.example>");
  EXPECT_EQ(read->subject, long_subject + " end");  // folded at its spaces, unfolded whole
  EXPECT_EQ(read->marker, "queued");
  EXPECT_EQ(read->body, body);
  EXPECT_EQ(parse_message_file(welcome_draft_text())->marker, "draft");
  // Without a blank line after the headers the text is refused, since nothing marks where the body
  // would start.
  EXPECT_FALSE(parse_message_file("To: a\nSubject: b").has_value());
  // A lone 0xE9 is "é" in Latin-1 but not valid UTF-8, so the file is refused rather than read
  // with a damaged address.
  EXPECT_FALSE(parse_message_file("To: caf\xE9\n\nbody").has_value());
  // The blank line is present here, so an empty body is accepted. A missing subject and marker are
  // no reason for refusal either.
  EXPECT_EQ(parse_message_file("To: a\n\n")->body, "");
}

// Builds one message and checks it twice: as raw bytes for the rules of the wire, then through
// read_back for what a mail reader would see. Both are needed, because a parser hides how the
// bytes were encoded.
TEST(OutgoingMessage, HeadersAreThoseOfAProperMessage) {
  // The subject literal is split before the "e" because a hex escape takes in every hex digit that
  // follows: "\x9Fe" would be read as one oversized value.
  const MessageFile stored{"Bob <bob@example.org>, carol@example.org", "Gr\xC3\xBC\xC3\x9F" "e aus K\xC3\xB6ln", "queued",
                           "Hi\n"};
  // The message id and the time are passed in, which keeps the output predictable: 1700000000
  // seconds after the epoch is the 14 November 2023, 22:13:20 UTC expected below.
  const auto built = build_outgoing_message(stored, "Ana <ana@mirovane.example>", "abc.123@mirovane.example", 1700000000);
  ASSERT_TRUE(built.has_value()) << built.error();
  // The envelope takes the bare addresses, one entry per recipient. The display names appear only
  // in the From and To headers checked further down.
  EXPECT_EQ(built->sender, "ana@mirovane.example");
  EXPECT_EQ(built->recipients, (std::vector<std::string>{"bob@example.org", "carol@example.org"}));
  // Every line ends in CRLF, and nothing on the wire is 8-bit.
  for (std::size_t i = 0; i < built->bytes.size(); ++i) {
    if (built->bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && built->bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    // The cast matters: where char is signed, a byte such as 0xC3 is negative and would pass a
    // plain comparison with 0x80.
    ASSERT_LT(static_cast<unsigned char>(built->bytes[i]), 0x80) << "8-bit byte at " << i;
  }
  const test::ReadBack back = test::read_back(built->bytes);
  EXPECT_EQ(back.from, "Ana <ana@mirovane.example>");
  EXPECT_EQ(back.to, "Bob <bob@example.org>, carol@example.org");
  EXPECT_EQ(back.subject, stored.subject);
  EXPECT_EQ(back.message_id, "abc.123@mirovane.example");
  EXPECT_EQ(back.date, "Tue, 14 Nov 2023 22:13:20 +0000");
  EXPECT_EQ(back.mime_version, "1.0");
  EXPECT_EQ(back.transfer_encoding, "quoted-printable");
  EXPECT_EQ(back.content_type, "text/plain; charset=utf-8");
  EXPECT_FALSE(back.marker) << "the workspace's own marker stays home";
  // Looks in the raw bytes because the subject read back above is already decoded and can't show
  // whether it was encoded on the way.
  EXPECT_NE(built->bytes.find("Subject: =?"), std::string::npos) << "a non-ASCII subject is encoded";
}

// Each body is one way an encoder can go wrong: leading dots, "From" at the start of a line, lines
// far over any limit, trailing spaces, text that looks like an escape ("=3D"), a missing final
// line break, and no text at all.
TEST(OutgoingMessage, TheBodyDecodesToWhatWasTyped) {
  // The runs of 75 and 76 characters sit at quoted-printable's limit of 76 per encoded line. In
  // the one after them, 74 characters are followed by "é", which becomes the six characters =C3=A9
  // and so can't fit on the same line.
  const std::vector<std::string> bodies = {
      "plain text\n",
      "no final line break",
      ".\n..\n. leading dot\nlast line\n.",
      "From the start\nFrom here too\n>From quoted\n",
      std::string(5000, 'x') + "\n" + std::string(3000, 'y'),
      std::string(75, 'z'),
      std::string(76, 'z'),
      std::string(74, 'z') + "\xC3\xA9",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D\n\tindented\n   spaces at the end   \n",
      "trailing =\nsoft?=\n=3D\n",
      "",
      "\n\n\n",
  };
  for (const auto& body : bodies) {
    // Names the body in any failure below, cut to 60 characters so that the 8,001-character case
    // doesn't flood the output.
    SCOPED_TRACE(body.substr(0, 60));
    const auto built = build_outgoing_message({"bob@example.org", "s", "queued", body}, "ana@mirovane.example", "id@x", 1);
    ASSERT_TRUE(built.has_value()) << built.error();
    // Line breaks are stored as LF but travel as CRLF, so the expected text is converted first.
    // Nothing else may differ, which also means that no final line break may be added to a body
    // without one.
    EXPECT_EQ(test::read_back(built->bytes).body, test::lf_to_crlf(body));
    // No line longer than the limit mail permits.
    std::size_t line = 0;
    // Counts every byte except the LF, so the CR is included and the check is one character
    // stricter than a limit of 998 without the CRLF.
    for (char c : built->bytes) {
      line = c == '\n' ? 0 : line + 1;
      ASSERT_LE(line, 998u);
    }
  }
}

// Covers what the address parser accepts: words without an address are refused with the original
// text quoted, and a group is flattened into its members for the envelope.
TEST(OutgoingMessage, RecipientsAndSenderMustBeAddresses) {
  const auto no_one = build_outgoing_message({"just words, more words", "s", "queued", "b"}, "ana@x.example", "i@x", 1);
  ASSERT_FALSE(no_one.has_value());
  EXPECT_EQ(no_one.error(), "No valid recipient in \u201Cjust words, more words\u201D");
  const auto group = build_outgoing_message({"Team: a@x.example, b@x.example;", "s", "queued", "b"}, "ana@x.example", "i@x", 1);
  ASSERT_TRUE(group.has_value()) << group.error();
  EXPECT_EQ(group->recipients, (std::vector<std::string>{"a@x.example", "b@x.example"}));
  EXPECT_EQ(build_outgoing_message({"a@x.example", "s", "queued", "b"}, "nobody", "i@x", 1).error(),
            "The sender nobody is not one mail address");
  // The domain is taken from the address inside the angle brackets, so the closing bracket must
  // not end up in the id.
  EXPECT_TRUE(new_message_id("Ana <ana@mirovane.example>").ends_with("@mirovane.example"));
  // Two ids for the same sender must differ, so the part before the @ can't be derived from the
  // address alone.
  EXPECT_NE(new_message_id("a@x.example"), new_message_id("a@x.example"));
}

// Gives each test a fresh workspace and an in-memory secret store, so that password handling can
// be checked without a desktop service. Tests go through save(), then compare three places: the
// settings returned, the file under root_ and the items in secrets_.
class DeliverySettingsTest : public test::TempRoot {
 protected:
  // The base class must run first, since the workspace is made in root_. TearDown mirrors this by
  // clearing the secrets before the base class cleans up. A failed assertion here keeps the test
  // body from running.
  void SetUp() override {
    TempRoot::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    secrets_.clear(std::string(kMailPasswordItem));
    secrets_.clear(std::string(kFilesPasswordItem));
  }
  void TearDown() override {
    secrets_.clear(std::string(kMailPasswordItem));
    secrets_.clear(std::string(kFilesPasswordItem));
    TempRoot::TearDown();
  }
  // The JSON is parsed before save_delivery_settings is called, so input must be well formed. The
  // refusals tested through this helper are about what the settings say, not about syntax.
  std::expected<DeliverySettings, std::string> save(const std::string& input) {
    return save_delivery_settings(root_, secrets_, json::parse(input).value());
  }
  test::MemorySecretStore secrets_;
};

// Each input breaks one rule, and the full error text is compared because it is what tells the
// user which field to correct.
TEST_F(DeliverySettingsTest, RefusalsNameTheField) {
  // A readable file without a certificate, to tell "holds no PEM certificate" apart from "cannot
  // be read".
  test::write_bytes(home_ + "/not-a-cert.pem", "hello");
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mail":{"host":" ","port":587,"security":"starttls"}})", "The mail server's host name is empty"},
      {R"({"mail":{"port":587,"security":"starttls"}})", "The mail server needs a host name"},
      {R"({"mail":{"host":"smtp.x","port":0,"security":"starttls"}})", "The mail server's port must be a whole number between 1 and 65535"},
      {R"({"mail":{"host":"smtp.x","port":65536,"security":"tls"}})", "The mail server's port must be a whole number between 1 and 65535"},
      {R"({"mail":{"host":"smtp.x","port":"587","security":"tls"}})", "The mail server's port must be a whole number between 1 and 65535"},
      {R"({"mail":{"host":"smtp.x","port":587.5,"security":"tls"}})", "The mail server's port must be a whole number between 1 and 65535"},
      {R"({"mail":{"host":"smtp.x","port":587,"security":"ssl"}})", "The mail server's security must be \"starttls\", \"tls\" or \"none\""},
      {R"({"mail":{"host":"smtp.x","port":25,"security":"none"}})",
       "The mail server's security can be \"none\" only for a server on this computer (localhost, 127.0.0.1 or ::1), not for smtp.x"},
      {R"({"mail":{"host":"128.0.0.1","port":25,"security":"none"}})",
       "The mail server's security can be \"none\" only for a server on this computer (localhost, 127.0.0.1 or ::1), not for 128.0.0.1"},
      {R"({"mail":{"host":"smtp.x","port":587,"security":"tls","from":"no address"}})", "The sender address no address is not a mail address"},
      {R"({"mail":{"host":"smtp.x","port":587,"security":"tls","caFile":"/nonexistent/ca.pem"}})",
       "The certificate file /nonexistent/ca.pem cannot be read: No such file or directory (os error 2)"},
      {R"({"mail":{"host":"smtp.x","port":587,"security":"tls","caFile":")" + home_ + R"(/not-a-cert.pem"}})",
       "The certificate file " + home_ + "/not-a-cert.pem holds no PEM certificate"},
      {R"({"mail":{"host":"smtp.x","port":587,"security":"tls","password":5}})", "The mail server's password must be text"},
      {R"({"files":{"url":"http://cloud.example/dav"}})",
       "The file storage's folder address must start with https:// (http:// only for a server on this computer), not http://cloud.example/dav"},
      {R"({"files":{"url":"ftp://127.0.0.1/"}})",
       "The file storage's folder address must start with https:// (http:// only for a server on this computer), not ftp://127.0.0.1/"},
      {R"("mail")", "The delivery settings must be an object"},
  };
  for (const auto& [input, error] : cases) {
    const auto saved = save(input);
    ASSERT_FALSE(saved.has_value()) << input;
    EXPECT_EQ(saved.error(), error) << input;
  }
  // All the cases share one workspace, so a single look after the loop covers every refusal.
  EXPECT_FALSE(fs::exists(root_ + "/" + kDeliverySettingsFile)) << "nothing stored by a refusal";
  // The whole 127.x.x.x block is loopback, but the host must match as a whole: "127.0.0.1.example"
  // and "localhost.example" are ordinary names that merely start like local ones.
  for (const char* loopback : {"localhost", "127.0.0.1", "127.255.0.9", "::1"}) EXPECT_TRUE(is_loopback_host(loopback)) << loopback;
  for (const char* other : {"localhost.example", "10.0.0.1", "::2", "127.0.0.1.example", ""}) EXPECT_FALSE(is_loopback_host(other)) << other;
}

// Follows one workspace through three saves: both parts with passwords, then mail alone without
// one, then files set to null. Each step depends on what the previous one stored.
TEST_F(DeliverySettingsTest, PasswordsGoToTheSecretStoreAndPartsAreKeptOrRemoved) {
  const auto saved = save(R"({"mail":{"host":"127.0.0.1","port":2525,"security":"none","username":"ana","password":"s3cret-mail"},
                              "files":{"url":"https://dav.example/ana/","username":"ana","password":"s3cret-dav"}})");
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_TRUE(saved->mail->passwordStored);
  EXPECT_TRUE(saved->files->passwordStored);
  const std::string file = test::read_bytes(root_ + "/" + kDeliverySettingsFile);
  // Both passwords start with "s3cret", so this one search would find either of them in the file.
  EXPECT_EQ(file.find("s3cret"), std::string::npos);
  EXPECT_EQ(file, delivery_file_text(*saved));
  EXPECT_EQ(secrets_.lookup(std::string(kMailPasswordItem)), std::optional<std::string>("s3cret-mail"));
  EXPECT_EQ(secrets_.lookup(std::string(kFilesPasswordItem)), std::optional<std::string>("s3cret-dav"));
  // Fields left out of the input appear as empty strings, and a password shows only as the
  // passwordStored flag.
  EXPECT_EQ(json::compact(to_record(*saved)),
            R"({"mail":{"host":"127.0.0.1","port":2525,"security":"none","username":"ana","from":"","caFile":"","passwordStored":true},)"
            R"("files":{"url":"https://dav.example/ana/","username":"ana","caFile":"","passwordStored":true}})");

  // A part without a password keeps the stored one while its host and user are the same (another
  // port there is the same operator's); an omitted part is kept; null removes.
  const auto again = save(R"({"mail":{"host":"127.0.0.1","port":2526,"security":"none","username":"ana"}})");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_TRUE(again->mail->passwordStored);
  EXPECT_EQ(again->mail->port, 2526u);
  ASSERT_TRUE(again->files.has_value());
  EXPECT_EQ(secrets_.lookup(std::string(kMailPasswordItem)), std::optional<std::string>("s3cret-mail"));
  // Removing the part must remove its secret as well, or a password would stay behind with no
  // settings pointing to it.
  const auto removed = save(R"({"files":null})");
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->files.has_value());
  EXPECT_FALSE(secrets_.lookup(std::string(kFilesPasswordItem)).has_value());
  // Reads from disk again to show that removing files left the mail part, with its changed port,
  // in place.
  EXPECT_EQ(read_delivery_settings(root_)->mail->port, 2526u);
}

// A stored password never follows its part to another host or user: it is cleared, and the
// part is stored without one.
TEST_F(DeliverySettingsTest, AStoredPasswordIsClearedWhenItsHostOrUserChanges) {
  // Each pair is a first save with a password and a second without one. In the last pair the new
  // address contains the old host name, but its host is really dav.mirovane.example.evil.example,
  // so hosts must be compared whole and not by prefix or substring.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"mail":{"host":"smtp.mirovane.example","port":587,"security":"starttls","username":"ana","password":"s3cret"}})",
       R"({"mail":{"host":"smtp.elsewhere.example","port":587,"security":"starttls","username":"ana"}})"},
      {R"({"mail":{"host":"smtp.mirovane.example","port":587,"security":"starttls","username":"ana","password":"s3cret"}})",
       R"({"mail":{"host":"smtp.mirovane.example","port":587,"security":"starttls","username":"bob"}})"},
      {R"({"files":{"url":"https://dav.mirovane.example/ana/","username":"ana","password":"s3cret"}})",
       R"({"files":{"url":"https://dav.elsewhere.example/ana/","username":"ana"}})"},
      {R"({"files":{"url":"https://dav.mirovane.example/ana/","username":"ana","password":"s3cret"}})",
       R"({"files":{"url":"https://ana@dav.mirovane.example.evil.example/","username":"ana"}})"},
  };
  for (const auto& [first, second] : cases) {
    ASSERT_TRUE(save(first).has_value()) << first;
    // Chooses which part and which secret to check. Parts saved by earlier rounds are still
    // stored, so looking at the wrong one would prove nothing.
    const bool mail = first.find("\"mail\"") != std::string::npos;
    const std::string item(mail ? kMailPasswordItem : kFilesPasswordItem);
    // Confirms that the password was there to begin with; otherwise its absence after the second
    // save would mean nothing.
    ASSERT_EQ(secrets_.lookup(item), std::optional<std::string>("s3cret"));
    const auto moved = save(second);
    ASSERT_TRUE(moved.has_value()) << moved.error();
    EXPECT_FALSE(mail ? moved->mail->passwordStored : moved->files->passwordStored) << second;
    EXPECT_FALSE(secrets_.lookup(item).has_value()) << second;
  }
  // The same host by another case, another port or folder there: the password stays.
  ASSERT_TRUE(save(R"({"files":{"url":"https://dav.mirovane.example/ana/","username":"ana","password":"s3cret"}})").has_value());
  // Only the letter case, the port and the folder differ from the first address. Host names ignore
  // case, so this is still the same host and user.
  const auto kept = save(R"({"files":{"url":"https://DAV.mirovane.example:8443/other/","username":"ana"}})");
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->files->passwordStored);
  EXPECT_EQ(secrets_.lookup(std::string(kFilesPasswordItem)), std::optional<std::string>("s3cret"));
}

// Run with DBUS_SESSION_BUS_ADDRESS pointing where nothing listens: never a file instead.
class NoSecretStoreDelivery : public test::TempRoot {};

// Uses the real DesktopSecretStore in place of the in-memory one. The save must fail as a whole:
// no settings file is left behind, and the error text must not contain the password.
TEST_F(NoSecretStoreDelivery, APasswordThatCannotBeStoredIsARefusal) {
  ASSERT_TRUE(ensure_workspace(root_).has_value());
  const auto saved = save_delivery_settings(
      root_, DesktopSecretStore(), json::parse(R"({"mail":{"host":"smtp.x","port":587,"security":"tls","password":"pw-123"}})").value());
  ASSERT_FALSE(saved.has_value());
  // Only the start of the message is fixed, as the rest may vary with the reason the store gives.
  EXPECT_TRUE(saved.error().starts_with("Could not store the mail server password in the desktop secret store")) << saved.error();
  EXPECT_EQ(saved.error().find("pw-123"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ + "/" + kDeliverySettingsFile));
}

// What needs the user makes a notice, once per kind however many jobs; retries and work
// done make none.
SyncJob job_as(std::string_view kind, std::string title, JobState state, FailureKind failure, std::string detail) {
  SyncJob job;
  job.kind = std::string(kind);
  job.title = std::move(title);
  job.state = state;
  job.failure = failure;
  job.detail = std::move(detail);
  // Skips the seven characters of "Upload ", so "Upload Plan.odt" gives "Plan.odt". It reads
  // job.title because title has been moved from by now. An upload title shorter than seven
  // characters would make substr throw.
  if (kind == kFileUploadKind) job.document = job.title.substr(7);
  return job;
}

// Runs pass_notices over lists of finished jobs and compares the complete set of notices,
// including their order and wording.
TEST(PassNotices, WhatNeedsTheUserIsToldOncePerKind) {
  const auto mail = [](std::string subject, JobState state, FailureKind failure, std::string detail) {
    return job_as(kMailSendKind, "Send " + subject, state, failure, std::move(detail));
  };
  const auto upload = [](std::string name, JobState state, FailureKind failure, std::string detail) {
    return job_as(kFileUploadKind, "Upload " + name, state, failure, std::move(detail));
  };
  // The state alone says that this upload succeeded. Only the result set on the next line
  // separates it from an ordinary upload, which makes no notice.
  SyncJob conflict = upload("Plan.odt", JobState::uploaded, FailureKind::none, "Uploaded as \u201CPlan (conflict).odt\u201D");
  conflict.result = JobResult::conflict_copy;
  // The failure kind decides where a job is reported: settings failures lead to the settings view,
  // while message and file failures of mail lead to a mail notice.
  const SyncJob refused = mail("Hi", JobState::failed, FailureKind::settings, "The mail server refused the user name or password");
  const SyncJob bounced = mail("Budget", JobState::failed, FailureKind::message, "The mail server refused every recipient");
  struct Case {
    std::string name;
    std::vector<SyncJob> jobs;
    std::string stopped;
    // id: title | body | view
    std::vector<std::string> expected;
  };
  // One message in trouble is quoted by subject, and two or more are counted. In the mixed case,
  // bounced and "Notes" make the "2 messages", split into 1 failed and 1 unconfirmed. The two
  // refused jobs aren't counted there: their identical text appears once in the settings notice,
  // with the storage's text on a second line.
  const std::vector<Case> cases = {
      {"work done or retried needs nobody",
       {mail("Hi", JobState::sent, FailureKind::none, "Sent"), upload("A.odt", JobState::uploaded, FailureKind::none, "Uploaded"),
        mail("Later", JobState::retrying, FailureKind::none, "Could not reach the mail server")},
       "",
       {}},
      {"one message refused names it",
       {bounced},
       "",
       {"mail: A message could not be sent | \u201CBudget\u201D: The mail server refused every recipient | sync"}},
      {"several are counted, and a refused password goes to the settings once",
       {bounced, mail("Notes", JobState::unconfirmed, FailureKind::none, "It may have been delivered"), refused, refused,
        upload("Big.pdf", JobState::failed, FailureKind::settings, "The storage refused the user name or password")},
       "",
       {"settings: Check your delivery settings | The mail server refused the user name or password\n"
        "The storage refused the user name or password | settings",
        "mail: 2 messages need you | 1 could not be sent, 1 may not have been. Open Sync to see which. | sync"}},
      {"messages refused alike are counted",
       {bounced, mail("Memo", JobState::failed, FailureKind::file, "The message file is gone")},
       "",
       {"mail: 2 messages could not be sent | 2 messages were refused. Open Sync to see why. | sync"}},
      {"a message that may have gone is not said to have failed",
       {mail("Notes", JobState::unconfirmed, FailureKind::none, "It may have been delivered")},
       "",
       {"mail: A message may not have been sent | \u201CNotes\u201D: It may have been delivered | sync"}},
      {"a conflict copy and a refused upload",
       {conflict, upload("Huge.pdf", JobState::failed, FailureKind::file, "The storage has no room for it")},
       "",
       {"documents: A document could not be uploaded | \u201CHuge.pdf\u201D: The storage has no room for it | sync",
        "conflicts: A conflict copy was made | Uploaded as \u201CPlan (conflict).odt\u201D | sync"}},
      {"a stopped pass", {}, "The disk is full", {"stopped: Syncing stopped | The disk is full | sync"}},
  };
  for (const auto& c : cases) {
    PassReport report;
    report.stopped = c.stopped;
    std::vector<std::string> got;
    for (const auto& n : pass_notices(c.jobs, report)) {
      // Flattens each notice into one string, so that a mismatch prints as a readable line.
      got.push_back(n.id + ": " + n.title + " | " + n.body + " | " + n.view);
      // Every id produced must also be listed in kPassNoticeIds, so a new kind of notice has to be
      // added there too.
      EXPECT_NE(std::find(std::begin(kPassNoticeIds), std::end(kPassNoticeIds), n.id), std::end(kPassNoticeIds)) << n.id;
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace mirovane
