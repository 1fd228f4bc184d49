// Message files in the outbox and the queueing of an outgoing message.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "mail/message_header.hpp"
#include "mail/outbox.hpp"
#include "mirovane/settings.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

using test::names_in;
using namespace std::string_literals;

// Pins the exact layout: recipient, subject, marker, an empty line, then the body with nothing
// added or removed.
TEST(MessageText, QueuedMessageBytes) {
  struct Case {
    const char* label;
    std::string to, subject, body;
    std::string bytes;
  };
  // Header values are trimmed at both ends, and inside them each control character becomes one
  // space, with runs left uncollapsed. "one", two spaces, a tab, a space and "two" therefore keep
  // four spaces between the words, and the two line feeds after "Hi" become two spaces.
  const std::vector<Case> cases = {
      {"two body lines, no line feed after", "Ana", "Hi", "Line one\nLine two",
       "To: Ana\nSubject: Hi\nX-Mirovane-Offline: queued\n\nLine one\nLine two"},
      {"recipient and subject trimmed", "  ana@mirovane.example \t", "  Hello, world!  ", "x",
       "To: ana@mirovane.example\nSubject: Hello, world!\nX-Mirovane-Offline: queued\n\nx"},
      {"Unicode white space trimmed too", "\xC2\xA0" "ana\xE3\x80\x80", "\xE2\x80\x83Hi\xC2\x85", "",
       "To: ana\nSubject: Hi\nX-Mirovane-Offline: queued\n\n"},
      {"everything empty", "", "", "", "To: \nSubject: \nX-Mirovane-Offline: queued\n\n"},
      {"body kept as given", "a", "b", "  indented\r\nline\n\n",
       "To: a\nSubject: b\nX-Mirovane-Offline: queued\n\n  indented\r\nline\n\n"},
      {"non-ASCII subject written as is", "a", "\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC", "b",
       "To: a\nSubject: \xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC\nX-Mirovane-Offline: queued\n\nb"},
      {"inner spaces of the subject kept, a tab becomes a space", "a", "one  \t two", "b",
       "To: a\nSubject: one    two\nX-Mirovane-Offline: queued\n\nb"},
      // A line break inside a header value would add header lines or end the block early.
      {"line feed in the subject adds no header", "a", "Hi\nBcc: eve@mirovane.example", "b",
       "To: a\nSubject: Hi Bcc: eve@mirovane.example\nX-Mirovane-Offline: queued\n\nb"},
      {"blank line in the subject keeps the marker a header", "a", "Hi\n\nX-Mirovane-Offline: draft", "b",
       "To: a\nSubject: Hi  X-Mirovane-Offline: draft\nX-Mirovane-Offline: queued\n\nb"},
      {"carriage return and line feed in the recipient", "a\r\nCc: b", "s", "b",
       "To: a  Cc: b\nSubject: s\nX-Mirovane-Offline: queued\n\nb"},
  };
  for (const auto& c : cases) EXPECT_EQ(queued_message_text(c.to, c.subject, c.body), c.bytes) << c.label;
}

TEST(MessageText, EveryControlCharacterInAHeaderValueBecomesASpace) {
  for (int c = 0; c <= 0x7F; ++c) {
    // Leaves 0x00 to 0x1F and 0x7F, 33 characters in all.
    if (c >= 0x20 && c < 0x7F) continue;
    // Built with a length, so that the zero character is kept. A C string would end at it.
    const std::string control(1, static_cast<char>(c));
    const std::string text = queued_message_text("a" + control + "b", "x" + control + "y", "body" + control);
    EXPECT_EQ(text, "To: a b\nSubject: x y\nX-Mirovane-Offline: queued\n\nbody" + control) << "U+00" << std::hex << c;
  }
  // At the ends a control character is a space that trimming removes; the body is never touched.
  EXPECT_EQ(queued_message_text("\x01\x7F" "ana\x1B", "\x00Hi\x1F"s, "\x00"s),
            "To: ana\nSubject: Hi\nX-Mirovane-Offline: queued\n\n\x00"s);
  // C1 controls and other characters past U+007F are text, not bytes to clean.
  EXPECT_EQ(queued_message_text("a", "\xC2\x9B" "b\xE2\x80\xAE", "c"),
            "To: a\nSubject: \xC2\x9B" "b\xE2\x80\xAE\nX-Mirovane-Offline: queued\n\nc");
}

// Splits a message's header block into its lines.
std::vector<std::string> header_lines(const std::string& text) {
  // Folded headers are not joined: each continuation line is an entry of its own, still with its
  // leading space. That lets the tests measure the lines as they are written.
  std::vector<std::string> lines;
  const std::string headers = text.substr(0, text.find("\n\n"));
  std::size_t start = 0;
  // Each round takes the text up to the next line feed. The last header line has none after it
  // within the block, so it is added after the loop.
  for (std::size_t nl; (nl = headers.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(headers.substr(start, nl - start));
  }
  lines.push_back(headers.substr(start));
  return lines;
}

TEST(MessageText, LongHeaderLinesAreFoldedAtSpaces) {
  // "Subject: " and 200 words of five letters with a space between them: 1,208 bytes.
  std::string subject;
  // Numbering from 1000 keeps every word at five bytes: 200 words and 199 spaces make 1,199, and
  // "Subject: " adds 9.
  for (int i = 0; i < 200; ++i) subject += (i ? " " : "") + std::string("w") + std::to_string(1000 + i);
  const std::string text = queued_message_text("a", subject, "body\n");
  const auto lines = header_lines(text);
  // The recipient, the subject on two lines, and the marker.
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_EQ(lines[0], "To: a");
  EXPECT_TRUE(lines[1].starts_with("Subject: w1000 w1001"));
  // 165 words fit exactly: 9 + 165 * 5 + 164 = 998. The space after them opens the next line,
  // which holds the other 35 words in 210 bytes.
  EXPECT_EQ(lines[1].size(), 998u) << "folded before the last space within 998 bytes";
  EXPECT_EQ(lines[2].front(), ' ');
  EXPECT_EQ(lines[3], "X-Mirovane-Offline: queued");
  // Unfolding (removing each line feed before a space) gives back the one-line header.
  EXPECT_EQ(lines[1] + lines[2], "Subject: " + subject);
  EXPECT_TRUE(text.ends_with("\n\nbody\n"));

  // Exactly 998 bytes stays on one line; 999 folds.
  const std::string fits = std::string(494, 'x') + " " + std::string(494, 'y');  // "Subject: " + 989
  EXPECT_EQ(header_lines(queued_message_text("a", fits, ""))[1], "Subject: " + fits);
  EXPECT_EQ(header_lines(queued_message_text("a", fits + "z", "")).size(), 4u);
  // The only space inside the value is the fold point, so the first line shrinks to 503 bytes
  // although 998 are allowed. The rest moves down whole, with its space in front.
  EXPECT_EQ(header_lines(queued_message_text("a", fits + "zzzzzzzzzz", "")),
            (std::vector<std::string>{"To: a", "Subject: " + std::string(494, 'x'), " " + std::string(494, 'y') + "zzzzzzzzzz",
                                      "X-Mirovane-Offline: queued"}));
}

TEST(MessageText, LongHeaderLinesWithoutSpacesAreFoldedAtCharacterBoundaries) {
  // 3,000 bytes of three-byte characters, no space anywhere: folds between characters, and
  // each continuation line starts with the space the fold adds.
  std::string to;
  // A three-byte character makes a cut at a fixed byte position likely to fall inside one, which
  // the UTF-8 check below would catch.
  for (int i = 0; i < 1000; ++i) to += "\xE2\x9C\x93";  // U+2713
  const auto lines = header_lines(queued_message_text(to, "s", "b"));
  // The recipient takes four lines, holding 331, 332, 332 and 5 characters, followed by the
  // subject and the marker.
  ASSERT_EQ(lines.size(), 6u);
  std::string unfolded = lines[0];
  // Stops before the last two lines, which belong to the subject and the marker.
  for (std::size_t i = 0; i < lines.size() - 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(lines[i].size(), 998u);
    EXPECT_TRUE(is_valid_utf8(lines[i]));
    if (i > 0 && i < 4) {
      EXPECT_EQ(lines[i].front(), ' ');
      // Unlike a fold at an existing space, this one adds its space, so it has to be dropped to
      // get the value back.
      unfolded += lines[i].substr(1);
    }
  }
  // 4 + 331 * 3 = 997, and one more character would make 1,000. The space after "To:" is not used
  // as a fold point, or the first line would hold the header's name alone.
  EXPECT_EQ(lines[0].size(), 997u) << "\"To: \" and 331 characters";
  EXPECT_EQ(unfolded, "To: " + to);
  EXPECT_EQ(lines[4], "Subject: s");
}

TEST(MessageText, WelcomeDraftBytes) {
  // The layout of a queued message, but with the marker saying "draft".
  EXPECT_EQ(welcome_draft_text(), std::string("To: ") + settings::kTeamAddress +
                                      "\nSubject: Draft from Mirovane Offline\nX-Mirovane-Offline: draft\n\n"
                                      "This draft is stored locally and will remain available while offline.");
}

// Each test gets a workspace tree of its own, with an outbox and a queue that start empty.
class QueueOutboxMessage : public test::TempRoot {
 protected:
  void SetUp() override {
    TempRoot::SetUp();
    // A fatal failure in SetUp keeps GoogleTest from running the test body, so no test goes on
    // without its folders.
    ASSERT_TRUE(ensure_workspace(root_).has_value());
  }
  std::string outbox() const { return root_ + "/Mail/Outbox"; }
};

std::uint64_t g_tick = 0;
// Returns the present tick and then advances it, so the value a record carries tells which reading
// it came from.
std::uint64_t ticking_clock() { return g_tick++; }

TEST_F(QueueOutboxMessage, StoresTheMessageAndBuildsTheRecordFromTwoClockReadings) {
  // Queueing reads the clock three times: 1000 goes into the returned id, 1001 into the stored
  // job's id and time, 1002 into the returned time.
  g_tick = 1000;
  mirovane::testing::set_clock(&ticking_clock);
  auto job = queue_outbox_message(root_, " Ana ", "Hi", "Line one\nLine two");
  ASSERT_TRUE(job.has_value()) << job.error();
  // First reading: the id; the stored job reads the clock next; the result's time last.
  EXPECT_EQ(job->id, "mail-1000");
  EXPECT_EQ(job->kind, "mail_send");
  EXPECT_EQ(job->title, "Send Hi");
  EXPECT_EQ(job->detail, "Queued in the offline outbox for Stalwart JMAP/SMTP delivery.");
  EXPECT_EQ(job->created_at, 1002u);
  EXPECT_EQ(job->state, JobState::queued);
  // Starting from 1000, this proves that there were exactly three readings.
  EXPECT_EQ(g_tick, 1003u);

  EXPECT_EQ(names_in(outbox()), std::vector<std::string>{"Hi.eml"});
  EXPECT_EQ(test::read_bytes(outbox() + "/Hi.eml"),
            "To: Ana\nSubject: Hi\nX-Mirovane-Offline: queued\n\nLine one\nLine two");

  const auto stored = read_sync_queue(root_);
  ASSERT_EQ(stored.size(), 1u);
  // The returned record and the stored job have different ids, "mail-1000" and "mail_send-1001",
  // as well as different times. A caller cannot find the stored job by the returned id; the fields
  // compared below are the ones they share.
  EXPECT_EQ(stored[0].id, "mail_send-1001");
  EXPECT_EQ(stored[0].created_at, 1001u);
  EXPECT_EQ(stored[0].kind, job->kind);
  EXPECT_EQ(stored[0].title, job->title);
  EXPECT_EQ(stored[0].detail, job->detail);
  EXPECT_EQ(stored[0].state, job->state);
}

// The subject reaches three places in different forms: cleaned for the file name, cleaned but
// never numbered in the job title, and merely trimmed in the header.
TEST_F(QueueOutboxMessage, FileNamesAndJobTitlesFromTheSubject) {
  struct Case {
    std::string subject;
    std::string file;
    std::string title;
    std::string subject_line;
  };
  // The rows share one outbox, so their order matters: the second blank subject and the second
  // "Hello" find their names taken and get " 2". The four Greek letters take eight bytes but give
  // four hyphens, so replacement goes by character.
  const std::vector<Case> cases = {
      {"  Hello, world!  ", "Hello- world-.eml", "Send Hello- world-", "Subject: Hello, world!"},
      {"", "Untitled message.eml", "Send Untitled message", "Subject: "},
      {" \t ", "Untitled message 2.eml", "Send Untitled message", "Subject: "},
      {"Hello", "Hello.eml", "Send Hello", "Subject: Hello"},
      {"Hello", "Hello 2.eml", "Send Hello", "Subject: Hello"},
      {"\xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC", "----.eml", "Send ----", "Subject: \xCE\x93\xCE\xB5\xCE\xB9\xCE\xAC"},
  };
  std::vector<std::string> expected_titles;
  for (const auto& c : cases) {
    SCOPED_TRACE("subject '" + c.subject + "'");
    auto job = queue_outbox_message(root_, "to", c.subject, "body\n");
    ASSERT_TRUE(job.has_value()) << job.error();
    EXPECT_EQ(job->title, c.title);
    const std::string text = test::read_bytes(outbox() + "/" + c.file);
    EXPECT_EQ(text, "To: to\n" + c.subject_line + "\nX-Mirovane-Offline: queued\n\nbody\n");
    expected_titles.push_back(c.title);
  }
  // One file for each message: none was overwritten and no temporary file stayed behind.
  EXPECT_EQ(names_in(outbox()).size(), cases.size());
  std::vector<std::string> titles;
  for (const auto& job : read_sync_queue(root_)) titles.push_back(job.title);
  // Both lists are sorted, so the check does not depend on the order in which the queue is read.
  // Sorting keeps duplicates, so both "Send Hello" jobs must be there.
  std::sort(titles.begin(), titles.end());
  std::sort(expected_titles.begin(), expected_titles.end());
  EXPECT_EQ(titles, expected_titles);
}

// The name is free when it is checked and taken when the file is opened. The message must go to
// the next counted name and leave the other file alone.
TEST_F(QueueOutboxMessage, ANameTakenBetweenCheckAndWriteMovesOn) {
  test::make_dirs(outbox());
  const std::string contested = outbox() + "/Hello.eml";
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
    // Runs just before the real open, and only while the file is missing, so it is put there once.
    if (op == "open" && p == contested && !fs::exists(contested)) test::write_bytes(contested, "theirs");
    return 0;
  });
  auto job = queue_outbox_message(root_, "a", "Hello", "b");
  fs::testing::set_fault_hook(nullptr);
  ASSERT_TRUE(job.has_value()) << job.error();
  EXPECT_EQ(test::read_bytes(contested), "theirs");
  EXPECT_EQ(test::read_bytes(outbox() + "/Hello 2.eml"), "To: a\nSubject: Hello\nX-Mirovane-Offline: queued\n\nb");
}

// The message is written before its job, so a failed write must leave neither behind.
TEST_F(QueueOutboxMessage, FailedWriteQueuesNoJobAndLeavesNoFile) {
  struct Case {
    const char* op;
    int err;
    const char* text;
  };
  for (const auto& c : {Case{"open", EACCES, "Permission denied (os error 13)"},
                        Case{"write", ENOSPC, "No space left on device (os error 28)"}}) {
    SCOPED_TRACE(c.op);
    fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
      // Only the first name fails. The empty outbox below shows that such an error ends the
      // attempt, where a taken name would have led on to "Hello 2.eml".
      return op == c.op && p == outbox() + "/Hello.eml" ? c.err : 0;
    });
    auto job = queue_outbox_message(root_, "a", "Hello", "b");
    // Cleared before the checks, because a fatal one leaves the test at once and the hook refers
    // to local variables.
    fs::testing::set_fault_hook(nullptr);
    ASSERT_FALSE(job.has_value());
    EXPECT_EQ(job.error(), c.text);
    EXPECT_TRUE(names_in(outbox()).empty());
    EXPECT_TRUE(names_in(root_ + "/SyncQueue").empty());
  }
}

// The opposite case: the message is already stored when its job cannot be written. The caller gets
// the error, but the user's text is not removed.
TEST_F(QueueOutboxMessage, FailedJobKeepsTheMessage) {
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& p) {
    // Matched by folder, because the job's file name depends on a clock reading and is not known
    // beforehand.
    return op == "open" && p.starts_with(root_ + "/SyncQueue/") ? EACCES : 0;
  });
  auto job = queue_outbox_message(root_, "a", "Hello", "b");
  fs::testing::set_fault_hook(nullptr);
  ASSERT_FALSE(job.has_value());
  EXPECT_EQ(job.error(), "Permission denied (os error 13)");
  EXPECT_EQ(names_in(outbox()), std::vector<std::string>{"Hello.eml"});
  EXPECT_TRUE(names_in(root_ + "/SyncQueue").empty());
}

}  // namespace
}  // namespace mirovane
