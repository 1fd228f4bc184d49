// The files sync adapter against real WebDAV servers on loopback (tests/fixtures/webdav: Apache
// mod_dav, rclone, dav_trouble.py): what arrives, how each upload job ends, what a change made
// on the server meanwhile leaves, and what a stopped pass leaves.
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <thread>

#include "account/device_identity.hpp"
#include "account/desktop_secret_store.hpp"
#include "base/fs.hpp"
#include "dav_fixture.hpp"
#include "memory_secret_store.hpp"
#include "office/office_document.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/file_jobs.hpp"
#include "jobs.hpp"
#include "journal/activity.hpp"
#include "journal/documents.hpp"
#include "journal/journal.hpp"
#include "sync/job_actions.hpp"
#include "test_support.hpp"
#include "transfer/files_upload.hpp"
#include "transfer/mail_delivery.hpp"
#include "transfer/pass.hpp"
#include "transfer/digest.hpp"
#include "transfer/webdav.hpp"
#include "workspace/location.hpp"
#include "workspace/documents.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {
namespace {

using test::DavFixture;
using Kind = DavFixture::Kind;

constexpr char kUser[] = "ana";
constexpr char kPassword[] = "dav-pw-5";
constexpr char kDevice[] = "Ana's laptop";
// The tests' clock (conflict copies are named after the time).
constexpr std::uint64_t kNow = 1767268800;  // 2026-01-01 12:00 UTC

// A name as it travels in a request target (what curl_easy_escape makes of it).
std::string escaped(const std::string& name) {
  std::string out;
  for (const unsigned char c : name) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// Bytes that are no text: every byte value, then a pseudo-random tail.
std::string binary_bytes(std::size_t size, std::uint64_t seed) {
  std::string out;
  out.reserve(size);
  for (int i = 0; i < 256 && out.size() < size; ++i) out += static_cast<char>(i);
  std::mt19937_64 random(seed);
  while (out.size() < size) out += static_cast<char>(random() & 0xFF);
  return out;
}

// Equal bytes, or where and how they differ (without printing binary files whole).
::testing::AssertionResult same_bytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  const auto at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
  return ::testing::AssertionFailure() << a.size() << " bytes and " << b.size() << " bytes, first differing at " << at;
}

// The SHA-256 of a file's content; none when it cannot be read.
std::optional<std::string> sha256_of(const std::string& path) {
  fs::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return file_sha256(fd.get());
}

// A command's standard output (curl, for what "someone else" does on the server).
std::string output_of(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

template <typename Secrets>
class SyncFilesWith : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    certs_ = home_ + "/certs";
    test::make_certificates(certs_);
    secrets_.clear(std::string(kFilesPasswordItem));
    // Jobs are queued under a clock the test sets, and an edit is made a second after what came
    // before it (two jobs of one document within one second are a case of their own).
    test::set_fixed_clock(clock_ = kNow);
    // The device the conflict copies are named after.
    test::write_bytes(root_ + "/Metadata/device.json",
                      device_file_text({"0b7c1f52-5a55-4d0e-9d1c-3f1f7d0c2a11", kDevice, "mirovane-device-key-test"}));
  }
  void TearDown() override {
    servers_.clear();
    secrets_.clear(std::string(kFilesPasswordItem));
    TempHome::TearDown();
  }

  DavFixture& serve(DavFixture::Options options = {}) {
    const std::string dir = home_ + "/server-" + std::to_string(servers_.size() + 1);
    servers_.push_back(std::make_unique<DavFixture>(dir, certs_, std::move(options)));
    return *servers_.back();
  }
  // The settings for a folder of the server, with a password; jobs that failed for the
  // settings' sake are queued again, as the app does when the settings change.
  void configure(const DavFixture& server, const std::string& folder = "", const std::string& password = kPassword) {
    const json::Value input = {{"files",
                                {{"url", server.url(folder)},
                                 {"username", kUser},
                                 {"caFile", certs_ + "/ca.pem"},
                                 {"password", password}}}};
    auto saved = save_delivery_settings(root_, secrets_, input);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(requeue_after_settings_change(root_).has_value());
  }
  PassReport pass(bool due_now = false, std::optional<std::uint64_t> now = {}) {
    PassOptions options;
    options.due_now = due_now;
    if (now) options.now = [t = *now] { return t; };
    auto report = run_sync_pass(root_, secrets_, options);
    EXPECT_TRUE(report.has_value()) << report.error();
    return report.value_or(PassReport{});
  }

  std::string document(const std::string& name) const { return root_ + "/Documents/" + name; }
  std::string create(const std::string& kind, const std::string& title) {
    auto made = create_office_document(root_, kind, title);
    EXPECT_TRUE(made.has_value()) << made.error();
    return made ? made->name : std::string();
  }
  // An edit of a document in "Documents", a second after what came before.
  void edit(const std::string& name, const std::string& bytes) {
    test::set_fixed_clock(++clock_);
    test::write_bytes(document(name), bytes);
  }
  // A file put into "Documents" from outside the app (no job of its own yet).
  void drop_in(const std::string& name, const std::string& bytes) { test::write_bytes(document(name), bytes); }

  // The check of the stored file storage, as the Settings view asks for it.
  std::optional<std::string> check_stored() {
    auto answer = check_delivery(root_, secrets_, {{"part", "files"}, {"settings", json::Value::object()}});
    EXPECT_TRUE(answer.has_value()) << answer.error();
    return answer.value_or(std::optional<std::string>("the check failed"));
  }
  // What the storage does with If-None-Match, known beforehand (as an earlier pass leaves it).
  void know_if_none_match(const DavFixture& server) {
    ASSERT_TRUE(remember_if_none_match(root_, server.url(), server.kind() == Kind::rclone ? "ignored" : "honoured").has_value());
  }

  // The newest upload job of each document name.
  std::map<std::string, SyncJob> jobs() const {
    std::map<std::string, SyncJob> out;
    for (auto& job : test::jobs_of(root_, kFileUploadKind)) out.insert_or_assign(job.document, job);
    return out;
  }
  // Each document's sync state as the snapshot shows it.
  std::map<std::string, std::string> sync_states() const {
    std::map<std::string, std::string> out;
    auto taken = snapshot(root_);
    EXPECT_TRUE(taken.has_value()) << taken.error();
    if (taken) {
      for (const auto& d : taken->documents) out[d.name] = d.sync_state;
    }
    return out;
  }
  // The names the server holds in a folder (hidden ones too).
  static std::vector<std::string> on_server(const DavFixture& server, const std::string& folder = "") {
    return test::names_in(server.stored(folder));
  }

  // What another client does on the server: curl with the same credentials.
  std::string curl(const std::string& arguments) const {
    return "curl -sS --max-time 120 --cacert '" + certs_ + "/ca.pem' -u '" + kUser + ":" + kPassword + "' " + arguments;
  }
  void put_elsewhere(const DavFixture& server, const std::string& name, const std::string& bytes) {
    const std::string file = home_ + "/elsewhere.bin";
    test::write_bytes(file, bytes);
    const std::string code =
        output_of(curl("-o /dev/null -w '%{http_code}' -T '" + file + "' '" + server.url() + escaped(name) + "'"));
    ASSERT_TRUE(code == "201" || code == "204") << "the server's copy could not be changed: " << code;
  }
  // The ETag the server gives for a name now, as it sends it (W/ included).
  std::string etag_on_server(const DavFixture& server, const std::string& name) const {
    const std::string headers = output_of(curl("-I '" + server.url() + escaped(name) + "'"));
    for (std::size_t begin = 0, end; (end = headers.find('\n', begin)) != std::string::npos; begin = end + 1) {
      std::string line = headers.substr(begin, end - begin);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.size() > 6 && (line.starts_with("ETag: ") || line.starts_with("etag: "))) return line.substr(6);
    }
    return {};
  }
  // Waits until the server's ETag of a name is strong: Apache's size-mtime ETags are weak in
  // the second after a write, and a weak ETag fails any If-Match whatever changed.
  void wait_for_strong_etag(const DavFixture& server, const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string etag = etag_on_server(server, name);
    while ((etag.empty() || etag.starts_with("W/")) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      etag = etag_on_server(server, name);
    }
    ASSERT_FALSE(etag.empty() || etag.starts_with("W/")) << name << " has ETag " << etag;
  }
  // The requests of one method to one name of the server's top folder, in order.
  static std::vector<json::Value> requests_to(const DavFixture& server, const std::string& method,
                                              const std::string& name, const std::string& folder = "") {
    std::vector<json::Value> out;
    for (auto& r : server.requests()) {
      if (r["method"] == method && r["target"] == "/dav/" + folder + escaped(name)) out.push_back(r);
    }
    return out;
  }

  Secrets secrets_;
  std::string certs_;
  std::vector<std::unique_ptr<DavFixture>> servers_;
  std::uint64_t clock_ = kNow;
};
// Passes in this process keep the password in memory; the executable's passes read it from
// the keyring, where their tests store it.
using SyncFiles = SyncFilesWith<test::MemorySecretStore>;
using SyncFilesByCommand = SyncFilesWith<DesktopSecretStore>;

// --- New documents and edits -------------------------------------------------------------------

TEST_F(SyncFiles, NewDocumentsOfEveryKindArriveAsTheyAreAndEditsFollowWithIfMatch) {
  auto& dav = serve();
  configure(dav);
  std::vector<std::string> names = {create("text", "Plan for May"), create("spreadsheet", "Budget 2026"),
                                    create("presentation", "Kick-off")};
  // Dropped in from outside, under a name that every request must escape.
  const std::string scan = "Scan #7 \u2013 100% caf\u00E9?.pdf";
  names.push_back(scan);
  drop_in(scan, "%PDF-1.4\n" + binary_bytes(300'000, 7));
  EXPECT_EQ(names, (std::vector<std::string>{"Plan for May.odt", "Budget 2026.ods", "Kick-off.odp", scan}));
  EXPECT_EQ(sync_states(), (std::map<std::string, std::string>{{names[0], "local_pending"},
                                                                {names[1], "local_pending"},
                                                                {names[2], "local_pending"},
                                                                {names[3], "local_pending"}}));

  const auto report = pass();
  EXPECT_EQ(report.uploaded, 4u);
  EXPECT_TRUE(report.clean()) << report.first_failure;
  auto done = jobs();
  const auto states = sync_states();
  for (const auto& name : names) {
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name)))) << name;
    EXPECT_EQ(state_text(done[name]), "uploaded") << name;
    EXPECT_EQ(done[name].detail, "Uploaded to your storage.") << name;
    EXPECT_EQ(done[name].remote_name, name);
    EXPECT_EQ(states.at(name), "synced") << name;
    // A new name goes up only where nobody has one: If-None-Match: *.
    const auto puts = requests_to(dav, "PUT", name);
    ASSERT_EQ(puts.size(), 1u) << name;
    EXPECT_EQ(puts[0]["if_none_match"], "*");
    EXPECT_EQ(puts[0]["status"], 201);
  }
  EXPECT_EQ(on_server(dav), (std::vector<std::string>{"Budget 2026.ods", "Kick-off.odp", "Plan for May.odt", scan}));

  // An edit right away (Apache's ETag of the upload may still be weak): waiting, then up with
  // If-Match the ETag of the upload, over the same name.
  const std::string edited = "Plan for May.odt";
  const std::string uploaded_etag = done[edited].etag;
  ASSERT_FALSE(uploaded_etag.empty());
  edit(edited, binary_bytes(4096, 11));
  EXPECT_EQ(sync_states().at(edited), "local_pending");
  const auto again = pass();
  EXPECT_EQ(again.uploaded, 1u);
  EXPECT_TRUE(again.clean()) << again.first_failure;
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(edited)), test::read_bytes(document(edited))));
  const auto puts = requests_to(dav, "PUT", edited);
  ASSERT_GE(puts.size(), 2u);
  EXPECT_EQ(puts.back()["if_match"], uploaded_etag);
  EXPECT_EQ(puts.back()["status"], 204);
  done = jobs();
  EXPECT_EQ(state_text(done[edited]), "uploaded");
  EXPECT_EQ(done[edited].remote_name, edited);
  EXPECT_EQ(sync_states().at(edited), "synced");
  EXPECT_EQ(on_server(dav).size(), 4u) << "no conflict copy and nothing hidden left behind";
  // Nothing is left to do.
  EXPECT_EQ(pass(true).uploaded, 0u);
}

// Uploads of one document queued within the same second (edits saved right after the upload
// of the version before): the snapshot follows the latest. Which job file a folder lists first
// is the file system's choice, so several documents with three jobs each are taken: with the
// later jobs not told apart, some document would show another job's state.
TEST_F(SyncFiles, TheSnapshotFollowsTheLatestOfUploadsQueuedInOneSecond) {
  auto& dav = serve({.etag_digest = true});
  configure(dav);
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) names.push_back(create("text", "Quick " + std::to_string(i)));
  ASSERT_EQ(pass().uploaded, names.size());
  for (int round = 0; round < 2; ++round) {
    // The clock stands still: every job of this test is queued in the same second.
    for (const auto& name : names) test::write_bytes(document(name), binary_bytes(2500 + 500 * round, 91 + round));
    ASSERT_EQ(pass().uploaded, names.size());
  }
  for (const auto& job : test::jobs_of(root_, kFileUploadKind)) {
    EXPECT_EQ(job.created_at, kNow) << job.id;
    EXPECT_EQ(state_text(job), "uploaded") << job.id;
  }
  const auto states = sync_states();
  for (const auto& name : names) {
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name)))) << name;
    EXPECT_EQ(states.at(name), "synced") << name;
  }
}

// --- A name taken on the server ----------------------------------------------------------------

struct TakenCase {
  const char* label;
  Kind kind;
  bool same_content;
  bool checked;  // the settings' check ran before the pass (else the pass is the first to talk to it)
};
void PrintTo(const TakenCase& c, std::ostream* out) { *out << c.label; }

class TakenName : public SyncFiles, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(TakenName, SameContentIsDoneAndOtherContentGetsAConflictCopy) {
  const TakenCase& c = GetParam();
  auto& dav = serve({.kind = c.kind});
  configure(dav);
  if (c.checked) {
    ASSERT_EQ(check_stored(), std::nullopt);
    know_if_none_match(dav);
  }
  const std::string mine = "%PDF-1.5\n" + binary_bytes(120'000, 21);
  const std::string theirs = c.same_content ? mine : "%PDF-1.5\n" + binary_bytes(90'000, 22);
  put_elsewhere(dav, "Minutes.pdf", theirs);
  drop_in("Minutes.pdf", mine);

  const auto report = pass(false, kNow);
  EXPECT_EQ(report.uploaded, 1u);
  EXPECT_TRUE(report.clean()) << report.first_failure;
  const auto job = jobs()["Minutes.pdf"];
  EXPECT_EQ(state_text(job), "uploaded");
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored("Minutes.pdf")), theirs)) << "the server's file is untouched";
  if (c.same_content) {
    EXPECT_EQ(job.detail, "Your storage already had the same file.");
    EXPECT_EQ(job.remote_name, "Minutes.pdf");
    EXPECT_EQ(on_server(dav), std::vector<std::string>{"Minutes.pdf"});
  } else {
    const std::string copy = conflict_name("Minutes.pdf", kDevice, kNow);
    EXPECT_TRUE(copy.starts_with("Minutes (conflict from Ana's laptop 2026-01-01 ") && copy.ends_with(").pdf")) << copy;
    EXPECT_EQ(job.detail, "Uploaded as \u201C" + copy + "\u201D: your storage had another version of Minutes.pdf.");
    EXPECT_EQ(job.remote_name, copy);
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(copy)), mine));
    EXPECT_EQ(on_server(dav), (std::vector<std::string>{copy, "Minutes.pdf"})) << "nothing hidden left behind";
  }
  EXPECT_EQ(sync_states().at("Minutes.pdf"), "synced");
  if (c.kind == Kind::apache) {
    std::vector<json::Value> conditional;
    for (auto& put : requests_to(dav, "PUT", "Minutes.pdf")) {
      if (put["if_none_match"] == "*") conditional.push_back(put);
    }
    ASSERT_EQ(conditional.size(), 1u);
    EXPECT_EQ(conditional[0]["status"], 412) << "refused, not replaced";
  }
}

INSTANTIATE_TEST_SUITE_P(, TakenName,
                         ::testing::Values(TakenCase{"ApacheSame", Kind::apache, true, true},
                                           TakenCase{"ApacheOther", Kind::apache, false, true},
                                           TakenCase{"RcloneSame", Kind::rclone, true, true},
                                           TakenCase{"RcloneOther", Kind::rclone, false, true},
                                           TakenCase{"ApacheOtherUnchecked", Kind::apache, false, false},
                                           TakenCase{"RcloneOtherUnchecked", Kind::rclone, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// --- An edit racing a change made on the server ------------------------------------------------

struct RaceCase {
  const char* label;
  Kind kind;
  bool etag_digest;
  bool wait_for_strong;  // Apache's size-mtime ETags: wait until the server's is strong
  bool same_as_edit;     // the server's change is the very edit (a pass stopped after the upload)
  bool checked = true;   // the settings' check ran before the first pass
};
void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.label; }

class EditRace : public SyncFiles, public ::testing::WithParamInterface<RaceCase> {};

TEST_P(EditRace, NothingIsLostOnEitherSide) {
  const RaceCase& c = GetParam();
  auto& dav = serve({.kind = c.kind, .etag_digest = c.etag_digest});
  configure(dav);
  if (c.checked) {
    ASSERT_EQ(check_stored(), std::nullopt);
    know_if_none_match(dav);
  }
  const std::string name = create("text", "Offer");
  ASSERT_EQ(pass().uploaded, 1u);
  ASSERT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name))));
  const std::string uploaded_etag = jobs()[name].etag;

  const std::string mine = binary_bytes(6000, 31);
  const std::string theirs = c.same_as_edit ? mine : binary_bytes(5000, 32);
  put_elsewhere(dav, name, theirs);
  if (c.wait_for_strong) wait_for_strong_etag(dav, name);
  edit(name, mine);

  const auto report = pass(false, kNow);
  EXPECT_EQ(report.uploaded, 1u);
  EXPECT_TRUE(report.clean()) << report.first_failure;
  const auto job = jobs()[name];
  EXPECT_EQ(state_text(job), "uploaded");
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), theirs)) << "the change made on the server is kept";
  EXPECT_TRUE(same_bytes(test::read_bytes(document(name)), mine)) << "the local edit is kept";
  if (c.same_as_edit) {
    EXPECT_EQ(job.remote_name, name);
    EXPECT_EQ(job.detail, "Your storage already had the same file.");
    EXPECT_EQ(on_server(dav), std::vector<std::string>{name});
  } else {
    const std::string copy = conflict_name(name, kDevice, kNow);
    EXPECT_EQ(job.remote_name, copy);
    EXPECT_EQ(job.detail, "Uploaded as \u201C" + copy + "\u201D: your storage had another version of " + name + ".");
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(copy)), mine));
    EXPECT_EQ(on_server(dav), (std::vector<std::string>{copy, name})) << "nothing hidden left behind";
  }
  EXPECT_EQ(sync_states().at(name), "synced");
  if (c.kind == Kind::apache && !c.same_as_edit) {
    const auto puts = requests_to(dav, "PUT", name);
    ASSERT_FALSE(puts.empty());
    EXPECT_EQ(puts.back()["if_match"], uploaded_etag);
    EXPECT_EQ(puts.back()["status"], 412);
  }

  // The next edit goes to the name the last upload went to, over that version only.
  edit(name, binary_bytes(7000, 33));
  EXPECT_EQ(pass().uploaded, 1u);
  const std::string target = jobs()[name].remote_name;
  EXPECT_EQ(target, job.remote_name);
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(target)), test::read_bytes(document(name))));
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), c.same_as_edit ? test::read_bytes(document(name)) : theirs));
}

INSTANTIATE_TEST_SUITE_P(, EditRace,
                         ::testing::Values(RaceCase{"ApacheDigestETags", Kind::apache, true, false, false},
                                           RaceCase{"ApacheTimeETagsOnceStrong", Kind::apache, false, true, false},
                                           RaceCase{"Rclone", Kind::rclone, false, false, false},
                                           RaceCase{"ApacheServerHasTheEdit", Kind::apache, true, false, true},
                                           RaceCase{"RcloneServerHasTheEdit", Kind::rclone, false, false, true},
                                           RaceCase{"RcloneUnchecked", Kind::rclone, false, false, false, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// The conflict copy's name is taken too: by the very copy (a pass stopped after making it,
// before the job could say so), or by another version made in the same minute.
struct CopyTakenCase {
  const char* label;
  Kind kind;
  bool copy_is_mine;
};
void PrintTo(const CopyTakenCase& c, std::ostream* out) { *out << c.label; }

class ConflictCopyTaken : public SyncFiles, public ::testing::WithParamInterface<CopyTakenCase> {};

TEST_P(ConflictCopyTaken, NothingIsReplacedAndTheUploadEnds) {
  const CopyTakenCase& c = GetParam();
  auto& dav = serve({.kind = c.kind});
  configure(dav);
  ASSERT_EQ(check_stored(), std::nullopt);
  know_if_none_match(dav);
  const std::string mine = "%PDF-1.6\n" + binary_bytes(80'000, 101);
  const std::string theirs = "%PDF-1.6\n" + binary_bytes(70'000, 102);
  const std::string other_copy = "%PDF-1.6\n" + binary_bytes(60'000, 103);
  const std::string copy = conflict_name("Report.pdf", kDevice, kNow);
  put_elsewhere(dav, "Report.pdf", theirs);
  put_elsewhere(dav, copy, c.copy_is_mine ? mine : other_copy);
  drop_in("Report.pdf", mine);

  const auto report = pass(false, kNow);
  EXPECT_EQ(report.uploaded, 1u);
  EXPECT_TRUE(report.clean()) << report.first_failure;
  const auto job = jobs()["Report.pdf"];
  EXPECT_EQ(state_text(job), "uploaded") << job.detail;
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored("Report.pdf")), theirs));
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(copy)), c.copy_is_mine ? mine : other_copy));
  const std::string target = job.remote_name;
  if (c.copy_is_mine) {
    EXPECT_EQ(target, copy);
    EXPECT_EQ(on_server(dav), (std::vector<std::string>{copy, "Report.pdf"}));
  } else {
    EXPECT_TRUE(target.starts_with("Report (conflict from ") && target.ends_with(".pdf")) << target;
    EXPECT_NE(target, copy);
    EXPECT_EQ(on_server(dav).size(), 3u) << "nothing hidden left behind";
  }
  ASSERT_FALSE(target.empty());
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(target)), mine));
  EXPECT_NE(job.detail.find(target), std::string::npos) << job.detail;
}

INSTANTIATE_TEST_SUITE_P(, ConflictCopyTaken,
                         ::testing::Values(CopyTakenCase{"ApacheByTheSameCopy", Kind::apache, true},
                                           CopyTakenCase{"ApacheByAnotherVersion", Kind::apache, false},
                                           CopyTakenCase{"RcloneByTheSameCopy", Kind::rclone, true},
                                           CopyTakenCase{"RcloneByAnotherVersion", Kind::rclone, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// An edit that keeps the size, saved within the second of the modification time the last
// upload recorded: it is still an edit, and goes up.
TEST_F(SyncFiles, AnEditKeepingSizeAndSecondIsUploaded) {
  auto& dav = serve({.etag_digest = true});
  configure(dav);
  drop_in("Table.pdf", "%PDF-1.4\n" + binary_bytes(10'000, 111));
  ASSERT_EQ(pass().uploaded, 1u);
  struct stat before {};
  ASSERT_EQ(::stat(document("Table.pdf").c_str(), &before), 0);
  ASSERT_EQ(jobs()["Table.pdf"].uploaded_modified_at, static_cast<std::uint64_t>(before.st_mtim.tv_sec));

  edit("Table.pdf", "%PDF-1.4\n" + binary_bytes(10'000, 112));
  // The same second as before, another moment within it.
  const timespec times[2] = {{0, UTIME_OMIT}, {before.st_mtim.tv_sec, (before.st_mtim.tv_nsec + 1) % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, document("Table.pdf").c_str(), times, 0), 0);
  const auto report = pass();
  EXPECT_EQ(report.uploaded, 1u);
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored("Table.pdf")), test::read_bytes(document("Table.pdf"))));
  EXPECT_EQ(state_text(jobs()["Table.pdf"]), "uploaded");
  EXPECT_EQ(pass(true).uploaded, 0u) << "uploaded once";
}

// --- Folders -----------------------------------------------------------------------------------

class MissingFolders : public SyncFiles, public ::testing::WithParamInterface<Kind> {};

TEST_P(MissingFolders, AreMadeAndTheUploadLandsThere) {
  auto& dav = serve({.kind = GetParam()});
  configure(dav, "a/b/c/");
  ASSERT_EQ(check_stored(), "The storage has no folder at that address");
  const std::string name = create("spreadsheet", "Numbers");
  const auto report = pass();
  EXPECT_EQ(report.uploaded, 1u);
  EXPECT_TRUE(report.clean()) << report.first_failure;
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored("a/b/c/" + name)), test::read_bytes(document(name))));
  EXPECT_EQ(on_server(dav, "a/b/c/"), std::vector<std::string>{name});
  EXPECT_EQ(on_server(dav), std::vector<std::string>{"a"});
  EXPECT_EQ(check_stored(), std::nullopt);
  if (GetParam() == Kind::apache) {
    std::vector<std::string> made;
    for (auto& r : dav.requests()) {
      if (r["method"] == "MKCOL" && r["status"] == 201) made.push_back(r["target"]);
    }
    EXPECT_EQ(made, (std::vector<std::string>{"/dav/a/", "/dav/a/b/", "/dav/a/b/c/"}));
  }
}

INSTANTIATE_TEST_SUITE_P(, MissingFolders, ::testing::Values(Kind::apache, Kind::rclone),
                         [](const auto& info) { return std::string(info.param == Kind::apache ? "Apache" : "Rclone"); });

// --- Failures and how each ends -----------------------------------------------------------------

class Failures;

struct FailureCase {
  const char* label;
  DavFixture::Options server;
  std::string password;          // of the settings; empty: the right one
  bool down;                     // nothing listens at the settings' address
  std::string state;             // of every job after the first pass
  std::string detail;            // how its detail starts
  std::uint64_t at_least_later;  // a retry's next attempt, from the pass's "now" (and at most that)
  // Puts things right; then a pass uploads everything: a "Sync now" pass (due_now) when said,
  // else a pass at the retry's next attempt (or at once, for failures the user retried).
  std::function<void(Failures&, DavFixture&)> mend;
  bool mend_due_now;
};
void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class Failures : public SyncFiles, public ::testing::WithParamInterface<FailureCase> {
 public:
  void reconfigure(DavFixture& dav) { configure(dav); }
  // "Retry" on every failed job.
  void retry_failed() {
    for (auto& [name, job] : jobs()) {
      if (state_text(job) == "failed") {
        ASSERT_TRUE(retry_sync_job(root_, job.id).has_value()) << name;
      }
    }
  }
};

TEST_P(Failures, EndAsTheyShouldAndRecover) {
  const FailureCase& c = GetParam();
  auto& dav = serve(c.server);
  if (c.down) dav.stop();
  configure(dav, "", c.password.empty() ? kPassword : c.password);
  const std::vector<std::string> names = {create("text", "Letter"), "Photo scan.pdf"};
  drop_in("Photo scan.pdf", "%PDF-1.7\n" + binary_bytes(200'000, 41));

  const auto report = pass(false, kNow);
  EXPECT_EQ(report.uploaded, 0u);
  for (const auto& name : names) {
    const auto job = jobs()[name];
    EXPECT_EQ(state_text(job), c.state) << name;
    EXPECT_TRUE(job.detail.starts_with(c.detail)) << name << ": " << job.detail;
    if (c.state == "retrying") {
      EXPECT_GE(job.next_attempt_at, kNow + c.at_least_later) << name;
      EXPECT_LE(job.next_attempt_at, kNow + std::max<std::uint64_t>(c.at_least_later, 120)) << name;
      EXPECT_FALSE(job.failure_text.empty() && c.down) << "the library's words are kept beside the job's";
    }
  }
  EXPECT_EQ(c.state == "failed" ? report.failed : report.retrying, names.size());
  if (!c.down) {
    for (const auto& name : names) EXPECT_FALSE(fs::exists(dav.stored(name))) << name;
  }
  // Not due yet (a retry) or waiting for the user (a failure): a pass leaves them.
  const auto idle = pass(false, kNow + 1);
  EXPECT_EQ(idle.uploaded + idle.failed + idle.retrying, 0u);
  for (const auto& name : names) EXPECT_EQ(state_text(jobs()[name]), c.state) << name;

  c.mend(*this, dav);
  const auto mended = pass(c.mend_due_now, c.mend_due_now ? kNow + 1 : kNow + c.at_least_later);
  EXPECT_EQ(mended.uploaded, names.size());
  EXPECT_TRUE(mended.clean()) << mended.first_failure;
  for (const auto& name : names) {
    EXPECT_EQ(state_text(jobs()[name]), "uploaded") << name;
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name)))) << name;
  }
  EXPECT_EQ(sync_states(), (std::map<std::string, std::string>{{names[0], "synced"}, {names[1], "synced"}}));
}

INSTANTIATE_TEST_SUITE_P(
    , Failures,
    ::testing::Values(
        FailureCase{"WrongPassword", {}, "not-the-password", false, "failed",
                    "The storage refused the user name or password", 0,
                    [](Failures& t, DavFixture& dav) { t.reconfigure(dav); }, false},
        FailureCase{"StorageFull", {.full = true}, "", false, "failed", "Your storage is full", 0,
                    [](Failures& t, DavFixture& dav) {
                      dav.set_full(false);
                      t.retry_failed();
                    },
                    false},
        FailureCase{"TooLarge", {.max_body = 1000}, "", false, "failed", "The file is too large for the storage", 0,
                    [](Failures& t, DavFixture& dav) {
                      dav.restart({});  // a storage that takes more
                      t.retry_failed();
                    },
                    false},
        // A server that asks for more than an hour is tried again after an hour.
        FailureCase{"UnavailableWithRetryAfter", {.unavailable = true, .retry_after = 99999999999999}, "", false,
                    "retrying", "The storage asked to try later (HTTP 503)", kMaxRetryAfterSeconds,
                    [](Failures&, DavFixture& dav) { dav.set_unavailable(false); }, false},
        FailureCase{"DownThenUp", {}, "", true, "retrying", "Could not reach the storage", 60,
                    [](Failures&, DavFixture& dav) { dav.start(); }, true}),
    [](const auto& info) { return std::string(info.param.label); });

// Upload jobs that name something outside "Documents" fail saying so and upload nothing; the
// documents beside them go up, a link among them is left alone.
TEST_F(SyncFiles, AJobNamingAFileOutsideDocumentsUploadsNothing) {
  auto& dav = serve();
  configure(dav);
  const std::string secret = home_ + "/outside/secret/id_rsa";
  test::make_dirs(home_ + "/outside/secret");
  test::write_bytes(secret, "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  ASSERT_EQ(::symlink(secret.c_str(), document("Link.odt").c_str()), 0);
  const std::string plain = create("text", "Plain");
  // A job of the first form names its document by its title; one of this form in a field.
  const auto job = [&](const std::string& id, json::Value fields) {
    json::Value value = {{"id", id}, {"kind", "file_upload"}, {"title", "Upload x"}, {"detail", ""},
                         {"created_at", kNow - 10}, {"state", "queued"}};
    for (const auto& [key, v] : fields.items()) value[key] = v;
    test::write_bytes(root_ + "/SyncQueue/" + id + ".json", json::pretty(value));
  };
  job("file_upload-1", {{"title", "Upload ../../../../../../../../../../../../../" + secret.substr(1)}});
  job("file_upload-2", {{"format", 2}, {"document", "../outside/secret/id_rsa"}});
  job("file_upload-3", {{"format", 2}, {"document", secret}});
  job("file_upload-4", {{"format", 2}, {"document", "Link.odt"}});
  job("file_upload-5", {{"format", 2}, {"document", "./Plain.odt"}});
  const auto report = pass();
  EXPECT_EQ(report.uploaded, 1u) << ::testing::PrintToString(report.lines);
  EXPECT_EQ(on_server(dav), std::vector<std::string>{plain});
  EXPECT_EQ(test::read_bytes(secret), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  for (const char* id : {"file_upload-1", "file_upload-2", "file_upload-3", "file_upload-4", "file_upload-5"}) {
    const auto failed = find_sync_job(root_, id);
    ASSERT_TRUE(failed.has_value()) << id;
    EXPECT_EQ(failed->state, JobState::failed) << id;
    EXPECT_EQ(failed->detail, "This job names a file outside the workspace") << id;
    EXPECT_EQ(failed->failure, FailureKind::workspace) << id;
  }
  // No job of its own for the link, and no failure of the others because of it.
  for (const auto& j : test::jobs_of(root_, kFileUploadKind)) {
    if (j.id != "file_upload-4") {
      EXPECT_NE(j.document, "Link.odt") << j.id;
    }
  }
  for (const auto& line : report.lines) EXPECT_EQ(line.find("symbolic links"), std::string::npos) << line;
  EXPECT_EQ(sync_states()[plain], "synced");
}

// A document that shrinks while it goes up: the upload is cut short at once (no wait for the
// bytes it announced), the job says why, and the next pass uploads what the file is then. A
// server that kept the part it got has it replaced, not taken for someone else's version.
class Shrinking : public SyncFiles, public ::testing::WithParamInterface<bool> {};

TEST_P(Shrinking, ADocumentThatShrinksWhileItGoesUpIsCutShortAndUploadedAgain) {
  const bool keeps_partial = GetParam();
  const std::string release = home_ + "/release";
  std::vector<std::string> trouble = {"--store", "--hold-after", std::to_string(1 << 20), "--release", release};
  if (keeps_partial) trouble.push_back("--keep-partial");
  auto& dav = serve({.kind = Kind::trouble, .trouble = trouble});
  configure(dav);
  // Far more than the sockets between the two hold, so the upload is still reading when held.
  drop_in("Big.pdf", "%PDF-1.7\n" + binary_bytes(48u << 20, 61));
  std::optional<PassReport> report;
  std::thread running([&] { report = pass(false, kNow); });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!fs::exists(release + ".held") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(release + ".held")) << "the upload never reached the server's hold";
  EXPECT_EQ(sync_states()["Big.pdf"], "uploading");
  const std::string smaller = "%PDF-1.7\n" + binary_bytes(300'000, 62);
  ASSERT_EQ(::truncate(document("Big.pdf").c_str(), 0), 0);
  {
    FILE* f = std::fopen(document("Big.pdf").c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fwrite(smaller.data(), 1, smaller.size(), f);
    std::fclose(f);
  }
  const auto released = std::chrono::steady_clock::now();
  test::write_bytes(release, "");
  running.join();
  // At once: a minute is far above a loaded machine's delay and far below the two minutes a
  // transfer waiting for the announced bytes would stall for.
  EXPECT_LT(std::chrono::steady_clock::now() - released, std::chrono::seconds(60));
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->retrying, 1u) << ::testing::PrintToString(report->lines);
  const auto job = jobs()["Big.pdf"];
  EXPECT_EQ(job.state, JobState::retrying);
  EXPECT_EQ(job.detail, "The file changed while it was uploaded");
  EXPECT_EQ(sync_states()["Big.pdf"], "local_pending");
  // The next pass uploads the file as it is now, under its own name.
  const auto again = pass(true, kNow + 1);
  EXPECT_EQ(again.uploaded, 1u) << ::testing::PrintToString(again.lines);
  EXPECT_EQ(again.conflicts, 0u);
  EXPECT_EQ(jobs()["Big.pdf"].remote_name, "Big.pdf");
  std::string put_sha;
  for (const auto& r : dav.requests()) {
    if (r["method"] == "PUT" && r["status"] == 201 && r["target"] == "/dav/Big.pdf") put_sha = r["sha256"];
  }
  EXPECT_EQ(put_sha, sha256_of(document("Big.pdf")).value_or("none"));
  EXPECT_EQ(sync_states()["Big.pdf"], "synced");
}

INSTANTIATE_TEST_SUITE_P(, Shrinking, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "ServerKeepsThePart" : "ServerDropsIt"); });

// Names that begin with a dot are documents like any other: made by a rename (or a title),
// uploaded, and synced; only the app's own temporary files are left out.
TEST_F(SyncFiles, DocumentsWhoseNamesBeginWithADotAreUploaded) {
  auto& dav = serve();
  configure(dav);
  std::vector<std::string> names;
  for (const char* title : {".", "..", ".hidden"}) {
    const std::string made = create("text", std::string("Dot ") + title);
    auto renamed = rename_document(root_, document(made), title);
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    ASSERT_TRUE(follow_rename(root_, made, renamed->name).has_value());  // as the rename command does
    names.push_back(renamed->name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"..odt", "...odt", ".hidden.odt"}));
  drop_in(".Plan.odt.tmp-0123456789ab", "half written");
  const auto report = pass();
  EXPECT_TRUE(report.clean()) << ::testing::PrintToString(report.lines);
  std::vector<std::string> up = on_server(dav);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(up, names);
  for (const auto& name : names) EXPECT_EQ(sync_states()[name], "synced") << name;
}

// Job files of the program's first form, as its passes left them: an upload done (the
// document unchanged since) stays done and is not uploaded again, one queued goes up.
TEST_F(SyncFiles, JobFilesOfTheFirstFormAreCompleted) {
  auto& dav = serve({.etag_digest = true});
  configure(dav);
  drop_in("Done.pdf", "%PDF-1.4 done");
  drop_in("Waiting.pdf", "%PDF-1.4 waiting");
  put_elsewhere(dav, "Done.pdf", "%PDF-1.4 done");
  struct stat st {};
  ASSERT_EQ(::stat(document("Done.pdf").c_str(), &st), 0);
  const std::string etag = etag_on_server(dav, "Done.pdf");
  json::Value done = {{"id", "file_upload-10"}, {"kind", "file_upload"}, {"title", "Upload Done.pdf"},
                      {"detail", "Uploaded to your storage."}, {"created_at", 10}, {"state", "uploaded"},
                      {"etag", etag}, {"remote_name", "Done.pdf"}, {"uploaded_size", st.st_size},
                      {"uploaded_modified_at", st.st_mtim.tv_sec}, {"uploaded_modified_ns", st.st_mtim.tv_nsec},
                      {"uploaded_at", 10}};
  test::write_bytes(root_ + "/SyncQueue/file_upload-10.json", json::pretty(done));
  json::Value waiting = {{"id", "file_upload-11"}, {"kind", "file_upload"}, {"title", "Upload Waiting.pdf"},
                         {"detail", "Added to Documents and waiting to be uploaded."}, {"created_at", 11}, {"state", "queued"}};
  test::write_bytes(root_ + "/SyncQueue/file_upload-11.json", json::pretty(waiting));
  const std::size_t before = dav.requests().size();
  const auto report = pass();
  EXPECT_TRUE(report.clean()) << ::testing::PrintToString(report.lines);
  EXPECT_EQ(report.uploaded, 1u);
  std::vector<std::string> puts;
  const auto requests = dav.requests();
  for (std::size_t i = before; i < requests.size(); ++i) {
    if (requests[i]["method"] == "PUT") puts.push_back(requests[i]["target"]);
  }
  EXPECT_EQ(std::count(puts.begin(), puts.end(), "/dav/Done.pdf"), 0) << "the document done before is not uploaded again";
  // Its upload stays in the activity, for when its job has left the queue.
  auto journal = open_journal_to_read(root_);
  ASSERT_TRUE(journal.has_value());
  std::vector<std::string> lines;
  for (const auto& line : recent_activity(*journal, 10).value_or(std::vector<ActivityEntry>{})) lines.push_back(line.what + " " + line.name);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"uploaded Done.pdf", "uploaded Waiting.pdf"}));
  EXPECT_EQ(sync_states(), (std::map<std::string, std::string>{{"Done.pdf", "synced"}, {"Waiting.pdf", "synced"}}));
  for (const auto& j : test::jobs_of(root_, kFileUploadKind)) {
    EXPECT_EQ(j.format, kJobFormat) << j.id;
    EXPECT_EQ(j.state, JobState::uploaded) << j.id;
  }
}

// A disk that fills up at any write of a files pass: the pass stops there and says why, and
// no job says uploaded unless the storage has its bytes; with room again, every document goes
// up and none is left behind or uploaded as a conflict with itself.
TEST_F(SyncFiles, AFullDiskAtEachWriteStopsThePassAndLosesNothing) {
  auto& dav = serve();
  const std::string base_root = root_;
  for (int failing = 1;; ++failing) {
    SCOPED_TRACE("the write that fails: " + std::to_string(failing));
    const std::string folder = "run-" + std::to_string(failing) + "/";
    root_ = base_root + "-" + std::to_string(failing);
    ASSERT_TRUE(ensure_workspace(root_).has_value());
    configure(dav, folder);
    const std::vector<std::string> names = {create("text", "Letter"), create("spreadsheet", "Sums")};
    int writes = 0;
    fs::testing::set_fault_hook([&](std::string_view op, const std::string& path) {
      if (op != "write" || path.find(root_) != 0) return 0;
      return ++writes == failing ? ENOSPC : 0;
    });
    const auto stopped_pass = pass();
    fs::testing::set_fault_hook(nullptr);
    const bool failed_a_write = writes >= failing;
    if (failed_a_write) {
      EXPECT_NE(stopped_pass.stopped.find("(os error 28)"), std::string::npos) << stopped_pass.stopped;
    }
    for (const auto& [name, job] : jobs()) {
      if (job.state == JobState::uploaded) {
        EXPECT_TRUE(fs::exists(dav.stored(folder + name))) << name;
      }
    }
    const auto after = pass(true);
    EXPECT_TRUE(after.clean()) << ::testing::PrintToString(after.lines) << after.stopped;
    EXPECT_EQ(after.conflicts, 0u);
    for (const auto& name : names) {
      EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(folder + name)), test::read_bytes(document(name)))) << name;
      EXPECT_EQ(sync_states()[name], "synced") << name;
    }
    std::vector<std::string> expected = names;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(on_server(dav, folder), expected);
    if (!failed_a_write) break;
    ASSERT_LT(failing, 100) << "a pass of two documents makes a few writes";
  }
}

// The journal damaged after documents were synced: the next pass sets it aside (kept, never
// deleted), fills a new one from the jobs, and uploads nothing again.
TEST_F(SyncFiles, ADamagedJournalIsSetAsideAndFilledAgainFromTheJobs) {
  auto& dav = serve();
  configure(dav);
  const std::vector<std::string> names = {create("text", "Kept"), create("presentation", "Slides")};
  ASSERT_EQ(pass().uploaded, 2u);
  test::write_bytes(root_ + "/" + kJournalFile, std::string(4096, '\x5A'));
  const std::size_t before = dav.requests().size();
  const auto report = pass();
  EXPECT_TRUE(report.clean()) << report.stopped;
  const auto requests = dav.requests();
  for (std::size_t i = before; i < requests.size(); ++i) EXPECT_NE(requests[i]["method"], "PUT") << requests[i]["target"];
  EXPECT_EQ(sync_states(), (std::map<std::string, std::string>{{names[0], "synced"}, {names[1], "synced"}}));
  std::vector<std::string> aside;
  for (const auto& name : test::names_in(root_ + "/Metadata")) {
    if (name.starts_with("journal.sqlite.set-aside-")) aside.push_back(name);
  }
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_bytes(root_ + "/Metadata/" + aside[0]), std::string(4096, '\x5A'));
}

TEST_F(SyncFiles, AFileGoneFromDocumentsFailsAndNeverStopsTheOthers) {
  auto& dav = serve({.max_body = 150'000});
  configure(dav);
  // Oldest first: the gone one and the too large one come before the rest.
  const std::string gone = create("text", "Deleted draft");
  drop_in("Large.pdf", "%PDF-1.4\n" + binary_bytes(400'000, 51));
  ASSERT_EQ(queue_changed_documents(root_), 1u);
  const std::string kept = create("presentation", "Slides");
  drop_in("Small.pdf", "%PDF-1.4\n" + binary_bytes(20'000, 52));
  ASSERT_TRUE(fs::remove_file(document(gone)).has_value());

  const auto report = pass();
  EXPECT_EQ(report.uploaded, 2u);
  EXPECT_EQ(report.failed, 2u);
  const auto done = jobs();
  EXPECT_EQ(state_text(done.at(gone)), "failed");
  EXPECT_EQ(done.at(gone).detail, "The file is no longer in the workspace.");
  EXPECT_EQ(done.at("Large.pdf").detail, "The file is too large for the storage");
  for (const auto& name : {kept, std::string("Small.pdf")}) {
    EXPECT_EQ(state_text(done.at(name)), "uploaded") << name;
    EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name)))) << name;
  }
  EXPECT_EQ(on_server(dav), (std::vector<std::string>{kept, "Small.pdf"}));
  EXPECT_TRUE(requests_to(dav, "PUT", gone).empty()) << "nothing is sent for a file that is gone";
}

// A connection that breaks during an upload: the upload is never taken as done, and is tried
// again later.
class CutUploads : public SyncFiles, public ::testing::WithParamInterface<std::vector<std::string>> {};

TEST_P(CutUploads, AreTriedAgain) {
  auto& dav = serve({.kind = Kind::trouble, .trouble = GetParam()});
  configure(dav);
  drop_in("Cut.pdf", "%PDF-1.4\n" + binary_bytes(500'000, 55));
  const std::string other = create("text", "Waits too");
  const auto report = pass(false, kNow);
  EXPECT_EQ(report.uploaded, 0u);
  EXPECT_EQ(report.retrying, 2u);
  for (const auto& name : {std::string("Cut.pdf"), other}) {
    const auto job = jobs()[name];
    EXPECT_EQ(state_text(job), "retrying") << name;
    EXPECT_EQ(job.detail, "Could not reach the storage");
    EXPECT_FALSE(job.failure_text.empty());
    EXPECT_GE(job.next_attempt_at, kNow + 60) << name;
  }
  // The first upload was cut; the storage could not be reached, so the other waits untried.
  std::vector<json::Value> puts;
  for (auto& r : dav.requests()) {
    if (r["method"] == "PUT" && !r["target"].get<std::string>().starts_with("/dav/.mirovane-probe-")) puts.push_back(r);
  }
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0]["dropped"], true);
  EXPECT_EQ(sync_states(), (std::map<std::string, std::string>{{"Cut.pdf", "local_pending"}, {other, "local_pending"}}));
}

INSTANTIATE_TEST_SUITE_P(, CutUploads,
                         ::testing::Values(std::vector<std::string>{"--drop-after", "100000"},
                                           std::vector<std::string>{"--drop-after-body"}),
                         [](const auto& info) { return std::string(info.index == 0 ? "Midway" : "AfterTheBody"); });

// --- A server that ignores If-None-Match and If-Match (rclone) ------------------------------------

TEST_F(SyncFiles, OnAServerThatIgnoresConditionsUploadsGoThroughAHiddenName) {
  auto& dav = serve({.kind = Kind::rclone});
  configure(dav);
  ASSERT_EQ(check_stored(), std::nullopt);
  EXPECT_EQ(on_server(dav), std::vector<std::string>{}) << "the check's probe is removed";

  const std::string name = "Notes #2 \u2013 \u00E9t\u00E9 100%.odt";
  drop_in(name, binary_bytes(9000, 60));
  ASSERT_EQ(pass().uploaded, 1u);
  // The pass found out what the storage does with If-None-Match, and keeps it.
  auto settings = read_delivery_settings(root_);
  ASSERT_TRUE(settings.has_value() && settings->files.has_value());
  EXPECT_EQ(settings->files->ifNoneMatch, "ignored");
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name))));
  EXPECT_EQ(on_server(dav), std::vector<std::string>{name});
  // rclone's log names each request's path: the bytes went to a hidden name, never to the
  // real one, which only a MOVE reached.
  const std::string log = fs::read_file(dav.dir + "/logs/rclone.log").value_or("");
  const auto hidden_put = log.find("/dav/." + name + ".upload-");
  ASSERT_NE(hidden_put, std::string::npos) << log;
  EXPECT_NE(log.find(": PUT from ", hidden_put), std::string::npos) << log;
  EXPECT_NE(log.find("Moved (server-side) to: " + name + "\n", hidden_put), std::string::npos) << log;
  EXPECT_EQ(log.find("/dav/" + name + ": PUT from "), std::string::npos) << log;

  // An edit while nobody changed it: over the same name.
  edit(name, binary_bytes(3000, 61));
  ASSERT_EQ(pass().uploaded, 1u);
  EXPECT_EQ(jobs()[name].remote_name, name);
  EXPECT_TRUE(same_bytes(test::read_bytes(dav.stored(name)), test::read_bytes(document(name))));
  EXPECT_EQ(on_server(dav), std::vector<std::string>{name});
}

// --- The check of the settings -----------------------------------------------------------------

struct CheckCase {
  const char* label;
  Kind kind;
  std::string folder;
  std::string password;                  // typed; empty: none typed
  bool trust;                            // give the test CA
  bool stored_here;                      // the settings stored name this very folder, with the right password
  std::optional<std::string> failure;    // how the answer starts; none: all is well
};
void PrintTo(const CheckCase& c, std::ostream* out) { *out << c.label; }

class Check : public SyncFiles, public ::testing::WithParamInterface<CheckCase> {};

// The check takes the values as the form holds them and stores nothing: not the values, not a
// password, not what it found of the server. A stored password goes only to the host and
// user it was stored for.
TEST_P(Check, SaysWhatIsWrongAndStoresNothing) {
  const CheckCase& c = GetParam();
  auto& dav = serve({.kind = c.kind});
  auto& elsewhere = serve({.kind = Kind::apache});
  // The settings as stored: this folder, or another server's, with the right password.
  configure(c.stored_here ? dav : elsewhere, c.stored_here ? c.folder : "");
  const std::string stored = test::read_bytes(root_ + "/Metadata/delivery.json");
  // Another host (the same loopback server by its other name) when the stored settings are another server's.
  std::string url = dav.url(c.folder);
  if (!c.stored_here) url.replace(url.find("127.0.0.1"), 9, "localhost");
  json::Value values = {{"url", url}, {"username", kUser}, {"caFile", c.trust ? certs_ + "/ca.pem" : ""}};
  if (!c.password.empty()) values["password"] = c.password;
  const auto found = check_delivery(root_, secrets_, {{"part", "files"}, {"settings", values}});
  ASSERT_TRUE(found.has_value()) << found.error();
  if (c.failure) {
    ASSERT_TRUE(found->has_value());
    EXPECT_TRUE((*found)->starts_with(*c.failure)) << **found;
  } else {
    EXPECT_EQ(*found, std::nullopt) << **found;
  }
  EXPECT_EQ(test::read_bytes(root_ + "/Metadata/delivery.json"), stored);
  EXPECT_EQ(secrets_.lookup(std::string(kFilesPasswordItem)), kPassword) << "the stored password is as it was";
  EXPECT_TRUE(test::names_in(dav.stored("")).empty()) << "no probe left behind";
}

INSTANTIATE_TEST_SUITE_P(
    , Check,
    ::testing::Values(
        CheckCase{"ApacheTyped", Kind::apache, "", kPassword, true, false, std::nullopt},
        CheckCase{"RcloneTyped", Kind::rclone, "", kPassword, true, false, std::nullopt},
        CheckCase{"StoredForThisServer", Kind::apache, "", "", true, true, std::nullopt},
        CheckCase{"StoredForAnotherServer", Kind::apache, "", "", true, false, "The storage refused the user name or password"},
        CheckCase{"WrongPassword", Kind::apache, "", "wrong", true, true, "The storage refused the user name or password"},
        CheckCase{"NoSuchFolder", Kind::apache, "nowhere/", kPassword, true, false, "The storage has no folder at that address"},
        CheckCase{"UntrustedCertificate", Kind::apache, "", kPassword, false, false, "The storage's certificate is not trusted: "}),
    [](const auto& info) { return std::string(info.param.label); });

// --- The executable's sync command ---------------------------------------------------------------

struct SyncRun {
  int status = -1;
  std::string out;
  long max_resident_kb = 0;  // the child's peak resident size
};

// Runs `app sync ARGS` in the test's home; `kill_after` ends it with SIGKILL after that long,
// counted from the start or, when `once` is given, from the moment `once` first holds (or the
// pass ends first).
SyncRun run_sync(const std::vector<std::string>& args, std::optional<std::chrono::milliseconds> kill_after = {},
                 const std::function<bool()>& once = {}) {
  const std::string out_file = std::string(std::getenv("HOME")) + "/sync.out";
  std::vector<std::string> all = {MIROVANE_APP, "sync"};
  all.insert(all.end(), args.begin(), args.end());
  SyncRun run;
  const pid_t pid = test::spawn_writing_to(std::move(all), out_file, true);
  if (pid == 0) return run;
  int status = 0;
  rusage usage{};
  bool ended = false;
  if (kill_after && once) {
    // A bound far above any pass of these tests, even on a loaded two-core machine.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!(ended = ::wait4(pid, &status, WNOHANG, &usage) == pid) && !once() &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (kill_after && !ended) {
    std::this_thread::sleep_for(*kill_after);  // a random moment of the pass, on purpose
    ::kill(pid, SIGKILL);
  }
  if (!ended) ::wait4(pid, &status, 0, &usage);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  run.out = fs::read_file(out_file).value_or("");
  run.max_resident_kb = usage.ru_maxrss;
  return run;
}

TEST_F(SyncFilesByCommand, TwoHundredMegabytesUploadWithFlatMemory) {
  auto& dav = serve();
  configure(dav);
  // A pass that uploads a small file: what the executable takes anyway (its libraries alone,
  // GTK and WebKit among them, make some 55 MB resident), TLS and the keyring included.
  drop_in("Small.pdf", "%PDF-1.4\n" + binary_bytes(100'000, 70));
  const SyncRun small = run_sync({});
  ASSERT_EQ(small.status, 0) << small.out;
  ASSERT_GT(small.max_resident_kb, 0);

  const std::string name = "Archive scan.pdf";
  constexpr std::size_t kSize = 200u << 20;
  {
    // Written in pieces: the test itself keeps no 200 MB in memory either.
    std::FILE* out = std::fopen(document(name).c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::mt19937_64 random(71);
    std::vector<std::uint64_t> piece(1u << 17);  // 1 MB
    for (std::size_t written = 0; written < kSize; written += piece.size() * 8) {
      for (auto& word : piece) word = random();
      ASSERT_EQ(std::fwrite(piece.data(), 8, piece.size(), out), piece.size());
    }
    ASSERT_EQ(std::fclose(out), 0);
  }
  const SyncRun big = run_sync({});
  EXPECT_EQ(big.status, 0) << big.out;
  EXPECT_NE(big.out.find("uploaded Upload " + name + "\n"), std::string::npos) << big.out;
  // The file is streamed: the pass's peak resident size grows by far less than the file (a
  // 200 MB file read whole would add 200 MB), and stays far below the file's size.
  EXPECT_LT(big.max_resident_kb - small.max_resident_kb, 16 * 1024) << "kB more than a small upload's pass";
#if !defined(MIROVANE_SANITIZED_ROOMS)  // the sanitizer's shadow memory alone is larger
  EXPECT_LT(big.max_resident_kb, 100 * 1024) << "peak resident size in kB";
#endif
  struct stat st {};
  ASSERT_EQ(::stat(dav.stored(name).c_str(), &st), 0);
  EXPECT_EQ(static_cast<std::size_t>(st.st_size), kSize);
  EXPECT_EQ(sha256_of(dav.stored(name)), sha256_of(document(name)));
  EXPECT_EQ(state_text(jobs()[name]), "uploaded");
}

// Passes killed with SIGKILL at random moments, over and over, while documents keep changing
// (half of the kills land while an upload is under way): nothing on the server under a
// document's name is ever cut short or other than a version of that document, and passes that
// run to the end leave every document uploaded, with its last version on the server.
class KilledPasses : public SyncFilesByCommand, public ::testing::WithParamInterface<Kind> {};

TEST_P(KilledPasses, LeaveNothingHalfDone) {
  auto& dav = serve({.kind = GetParam()});
  configure(dav);
  std::mt19937 random(std::random_device{}());
  std::map<std::string, std::set<std::string>> versions;  // SHA-256 of every version each had
  const auto keep_version = [&](const std::string& name) { versions[name].insert(sha256_of(document(name)).value()); };
  for (const char* kind : {"text", "spreadsheet", "presentation"}) keep_version(create(kind, std::string("Kill ") + kind));
  for (int i = 0; i < 3; ++i) {
    const std::string name = "Big " + std::to_string(i) + ".pdf";
    drop_in(name, "%PDF-1.4\n" + binary_bytes((1u + i) << 20, 80 + i));
    keep_version(name);
  }
  std::vector<std::string> names;
  for (const auto& [name, _] : versions) names.push_back(name);
  const auto uploading = [&] {
    const auto all = test::jobs_of(root_, kFileUploadKind);
    return std::any_of(all.begin(), all.end(), [](const SyncJob& j) { return state_text(j) == "uploading"; });
  };
  int cut_uploads = 0;
  for (int kill = 0; kill < 30; ++kill) {
    // An edit or two between passes, so that every pass has something to upload.
    for (unsigned n = 1 + random() % 2; n > 0; --n) {
      const std::string& name = names[random() % names.size()];
      test::write_bytes(document(name), binary_bytes(50'000 + random() % (2u << 20), random()));
      keep_version(name);
    }
    if (kill % 2 == 0) {
      (void)run_sync({"--now"}, std::chrono::milliseconds(random() % 600));
    } else {
      (void)run_sync({"--now"}, std::chrono::milliseconds(random() % 20), uploading);
    }
    if (uploading()) ++cut_uploads;
  }
  EXPECT_GT(cut_uploads, 0) << "no kill landed during an upload";
  // Then passes that run to the end, until one has nothing left to do.
  for (int i = 0; i < 10; ++i) {
    const SyncRun run = run_sync({"--now"});
    if (run.status == 0 && run.out.find("uploaded ") == std::string::npos) break;
  }

  for (const auto& job : test::jobs_of(root_, kFileUploadKind)) {
    EXPECT_NE(state_text(job), "uploading") << job.title;
  }
  const auto done = jobs();
  std::set<std::string> all_versions;
  for (const auto& [name, hashes] : versions) all_versions.insert(hashes.begin(), hashes.end());
  for (const auto& name : names) {
    const SyncJob& job = done.at(name);
    EXPECT_EQ(state_text(job), "uploaded") << name << ": " << job.detail;
    struct stat st {};
    ASSERT_EQ(::stat(document(name).c_str(), &st), 0);
    EXPECT_EQ(job.uploaded_size, static_cast<std::uint64_t>(st.st_size)) << name;
    // The document as it is now is on the server where its last upload says.
    EXPECT_EQ(sha256_of(dav.stored(job.remote_name)), sha256_of(document(name))) << name;
  }
  for (const auto& stored : on_server(dav)) {
    const auto hash = sha256_of(dav.stored(stored));
    ASSERT_TRUE(hash.has_value()) << stored;
    if (versions.contains(stored)) {
      EXPECT_TRUE(versions[stored].contains(*hash)) << stored << " is cut short or other than any version of it";
    } else if (stored.front() != '.') {
      // Anything else is a conflict copy of a version; a hidden name is an upload (or the
      // storage's probe) cut short before it could be moved or removed.
      EXPECT_NE(stored.find(" (conflict from "), std::string::npos) << "a stray file on the server: " << stored;
      EXPECT_TRUE(all_versions.contains(*hash)) << stored << " is no version of any document";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(, KilledPasses, ::testing::Values(Kind::apache, Kind::rclone),
                         [](const auto& info) { return std::string(info.param == Kind::apache ? "Apache" : "Rclone"); });

}  // namespace
}  // namespace mirovane
