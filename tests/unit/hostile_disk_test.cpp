// Hostile things on disk inside the workspace: symbolic-link loops, entries that cannot be
// read, FIFOs and device nodes where files are expected, and files of several megabytes.
// Every command must answer (an error text or a skip), never wait forever, and never remove
// or change what it did not write.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "account/cloud_session.hpp"
#include "account/device_identity.hpp"
#include "base/fs.hpp"
#include "memory_secret_store.hpp"
#include "shell/commands/commands.hpp"
#include "test_support.hpp"
#include "workspace/location.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {
namespace {

using test::read_bytes;
using test::write_bytes;

// A command on these entries answers within milliseconds; a minute tells a command blocked on
// a FIFO from any slowness of a loaded two-core machine.
constexpr auto kDeadline = std::chrono::seconds(60);

// A command's reply read back as a JSON value, or its error text.
using CommandReply = std::expected<json::Value, std::string>;

// The context the commands run with, as the bridge's: the root found in the test's home, the
// secrets in memory.
CommandContext& context() {
  static CommandContext instance;
  [[maybe_unused]] static const test::MemorySecretStore& secrets = test::use_memory_secrets(instance);
  return instance;
}

// Runs one command on its own thread: a command that waits on a FIFO must end the run with a
// message naming it, not hold it up until the test runner's timeout.
CommandReply call(std::string_view name, const std::string& args = "{}") {
  auto task = std::make_shared<std::packaged_task<CommandReply()>>([name = std::string(name), args]() -> CommandReply {
    auto text = invoke_command(context(), name, CommandPayload{json::parse(args).value(), false});
    if (!text) return std::unexpected(text.error());
    return json::parse(*text).value();
  });
  auto answer = task->get_future();
  std::thread([task] { (*task)(); }).detach();
  if (answer.wait_for(kDeadline) != std::future_status::ready) {
    std::fprintf(stderr, "FAILED: command %s gave no answer within %lld s\n", std::string(name).c_str(),
                 static_cast<long long>(kDeadline.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  return answer.get();
}

const std::string kSessionArgs = R"({"session":{"baseUrl":"https://portal.mirovane.example","offlineToken":"hostile-token",
  "user":{"name":"Ana"},"account":{"mirovaneEmail":"ana@mirovane.example"},"device":null,"mailAccounts":[],
  "services":{},"savedAt":0}})";

// Every command once, writing ones included, in the order the interface uses them.
std::vector<std::pair<std::string, std::string>> every_command() {
  return {{"get_device_identity", "{}"},
          {"load_cloud_session", "{}"},
          {"initialize_workspace", "{}"},
          {"get_workspace_snapshot", "{}"},
          {"create_office_document", R"({"kind":"odt","title":"a"})"},
          {"queue_outbox_message", R"({"to":"ana@mirovane.example","subject":"Hello","body":"b"})"},
          {"save_cloud_session", kSessionArgs},
          {"load_cloud_session", "{}"},
          {"clear_cloud_session", "{}"}};
}

// What a folder tree holds, without following links: type, and bytes or link target.
struct Node {
  char type = '?';
  std::string data;
  bool operator==(const Node&) const = default;
};

void collect(const std::string& base, const std::string& rel, std::map<std::string, Node>& out) {
  auto dir = fs::Dir::open(rel.empty() ? base : base + "/" + rel);
  if (!dir) return;
  for (const auto& e : dir->entries_lenient()) {
    const std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    const std::string path = base + "/" + name;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    Node node;
    if (S_ISLNK(st.st_mode)) {
      char target[4096];
      const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
      node = {'l', std::string(target, n > 0 ? static_cast<std::size_t>(n) : 0)};
    } else if (S_ISDIR(st.st_mode)) {
      node = {'d', ""};
      collect(base, name, out);
    } else if (S_ISREG(st.st_mode)) {
      node = {'f', read_bytes(path)};
    } else if (S_ISFIFO(st.st_mode)) {
      node = {'p', ""};
    } else if (S_ISCHR(st.st_mode)) {
      node = {'c', std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev))};
    }
    out[name] = node;
  }
}

std::map<std::string, Node> inventory(const std::string& folder) {
  std::map<std::string, Node> out;
  collect(folder, "", out);
  return out;
}

// Every entry of `before` is still in `after`, unchanged.
void expect_nothing_lost(const std::map<std::string, Node>& before, const std::map<std::string, Node>& after) {
  for (const auto& [name, node] : before) {
    const auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
    } else {
      EXPECT_TRUE(it->second == node) << name << " changed (type " << node.type << " -> " << it->second.type << ")";
    }
  }
}

std::vector<std::string> names_of(const json::Value& array) {
  std::vector<std::string> out;
  for (const auto& item : array) out.push_back(item.contains("name") ? item["name"].get<std::string>() : item["id"].get<std::string>());
  std::sort(out.begin(), out.end());
  return out;
}

std::uint64_t folder_count(const json::Value& snapshot, std::string_view name) {
  for (const auto& f : snapshot["folders"]) {
    if (f["name"] == name) return f["item_count"].get<std::uint64_t>();
  }
  return ~0ull;
}

// Hidden siblings that a durable write leaves only when it is interrupted.
std::size_t temp_files_in(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& name : test::names_in(folder)) n += name.find(".tmp-") != std::string::npos;
  return n;
}

class HostileDisk : public test::TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    const auto first = call("initialize_workspace");
    ASSERT_TRUE(first.has_value()) << first.error();
    docs_ = root_ + "/Documents";
    queue_ = root_ + "/SyncQueue";
    outbox_ = root_ + "/Mail/Outbox";
    meta_ = root_ + "/Metadata";
  }
  void TearDown() override {
    (void)invoke_command(context(), "clear_cloud_session", CommandPayload{});
    TempHome::TearDown();
  }

  // Runs every command, each of which must answer; returns the replies by position.
  std::vector<CommandReply> run_every_command() {
    std::vector<CommandReply> replies;
    for (const auto& [name, args] : every_command()) replies.push_back(call(name, args));
    return replies;
  }

  void expect_all_succeeded(const std::vector<CommandReply>& replies) {
    const auto commands = every_command();
    for (std::size_t i = 0; i < replies.size(); ++i) {
      EXPECT_TRUE(replies[i].has_value()) << commands[i].first << ": " << replies[i].error();
    }
  }

  std::string docs_, queue_, outbox_, meta_;
};

TEST_F(HostileDisk, SymlinkLoopsInTheFoldersAreSkippedAndNeverReplaced) {
  ASSERT_TRUE(call("create_office_document", R"({"kind":"odt","title":"real"})").has_value());
  ASSERT_EQ(::symlink("b.odt", (docs_ + "/a.odt").c_str()), 0);
  ASSERT_EQ(::symlink("a.odt", (docs_ + "/b.odt").c_str()), 0);
  ASSERT_EQ(::symlink("self.odt", (docs_ + "/self.odt").c_str()), 0);
  ASSERT_EQ(::symlink(".", (docs_ + "/here.odt").c_str()), 0);  // a link to its own folder
  test::make_dirs(docs_ + "/sub");
  ASSERT_EQ(::symlink("..", (docs_ + "/sub/up").c_str()), 0);  // a folder loop below
  ASSERT_EQ(::symlink("loop.json", (queue_ + "/loop.json").c_str()), 0);
  ASSERT_EQ(::symlink("q2.json", (queue_ + "/q1.json").c_str()), 0);
  ASSERT_EQ(::symlink("q1.json", (queue_ + "/q2.json").c_str()), 0);
  ASSERT_EQ(::symlink(".", (queue_ + "/dir.json").c_str()), 0);
  ASSERT_EQ(::symlink("Hello.eml", (outbox_ + "/Hello.eml").c_str()), 0);
  ASSERT_EQ(::symlink("loop", (root_ + "/Mail/Inbox/loop").c_str()), 0);
  const auto before = inventory(root_ + "/Documents");
  const auto before_queue = inventory(queue_);
  const auto before_mail = inventory(root_ + "/Mail");

  const auto replies = run_every_command();
  expect_all_succeeded(replies);
  // The loop's names count as taken: the new files get the next free names.
  EXPECT_EQ((*replies[4])["name"], "a 2.odt");
  struct stat st {};
  EXPECT_EQ(::lstat((outbox_ + "/Hello 2.eml").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));

  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(names_of((*snap)["documents"]),
            (std::vector<std::string>{"Welcome to Mirovane Offline.odt", "a 2.odt", "real.odt"}));
  // Only the three jobs really written are listed; every entry is counted.
  EXPECT_EQ((*snap)["sync_queue"].size(), 3u);
  EXPECT_EQ(folder_count(*snap, "SyncQueue"), test::names_in(queue_).size());
  EXPECT_EQ(folder_count(*snap, "Documents"), test::names_in(docs_).size());
  EXPECT_EQ((*snap)["mailboxes"][0]["count"], 1u);  // Inbox: the loop itself

  expect_nothing_lost(before, inventory(root_ + "/Documents"));
  expect_nothing_lost(before_queue, inventory(queue_));
  expect_nothing_lost(before_mail, inventory(root_ + "/Mail"));
  for (const auto& folder : {docs_, queue_, outbox_, meta_}) EXPECT_EQ(temp_files_in(folder), 0u) << folder;
}

TEST_F(HostileDisk, AWorkspaceFolderThatIsASymlinkLoopFailsEveryCommandWithTheOsText) {
  const std::pair<const char*, const char*> cases[] = {
      // mkdir finds the name taken and it is no folder: the text of a plain file in the way.
      {"SyncQueue", "File exists (os error 17)"},
      // mkdir of "Mail/Inbox" cannot even resolve "Mail".
      {"Mail", "Too many levels of symbolic links (os error 40)"},
  };
  for (const auto& [folder, text] : cases) {
    SCOPED_TRACE(folder);
    const std::string path = root_ + "/" + folder;
    const std::string aside = root_ + "/aside";
    ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
    ASSERT_EQ(::symlink(folder, path.c_str()), 0);
    const auto before = inventory(root_);
    for (const auto& [name, args] : every_command()) {
      const auto reply = call(name, args);
      ASSERT_FALSE(reply.has_value()) << name;
      EXPECT_EQ(reply.error(), text) << name;
    }
    const auto after = inventory(root_);
    EXPECT_TRUE(after == before) << "a failing command changed the workspace";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
    EXPECT_TRUE(call("get_workspace_snapshot").has_value());
  }
}

TEST_F(HostileDisk, AWorkspaceFolderThatIsAFifoOrADeviceFailsEveryCommandWithoutWaiting) {
  // "Documents" of the workspace, and the user's Documents folder above the root.
  const std::tuple<std::string, mode_t, const char*> cases[] = {
      {root_ + "/Documents", S_IFIFO, "File exists (os error 17)"},
      {root_ + "/Documents", S_IFCHR, "File exists (os error 17)"},
      {documents_, S_IFIFO, "Not a directory (os error 20)"},
  };
  for (const auto& [path, type, text] : cases) {
    SCOPED_TRACE(path + (type == S_IFIFO ? " as a FIFO" : " as a device"));
    const std::string aside = home_ + "/aside";
    ASSERT_EQ(::rename(path.c_str(), aside.c_str()), 0);
    if (::mknod(path.c_str(), type | 0600, makedev(1, 5)) != 0) {
      std::fprintf(stderr, "note: mknod refused here: %s\n", path.c_str());
      ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
      continue;
    }
    for (const auto& [name, args] : every_command()) {
      const auto reply = call(name, args);
      ASSERT_FALSE(reply.has_value()) << name;
      EXPECT_EQ(reply.error(), text) << name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & S_IFMT, type) << "the entry was replaced";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::rename(aside.c_str(), path.c_str()), 0);
    const auto snap = call("get_workspace_snapshot");
    ASSERT_TRUE(snap.has_value()) << snap.error();
    EXPECT_EQ((*snap)["documents"].size(), 1u);  // the welcome document, kept aside meanwhile
  }
}

TEST_F(HostileDisk, MetadataFilesThatAreSymlinkLoops) {
  const std::string device = meta_ + "/device.json";
  const std::string session = meta_ + "/cloud-session.json";
  ASSERT_EQ(::symlink("device.json", device.c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    const auto identity = call("get_device_identity");
    ASSERT_FALSE(identity.has_value());
    EXPECT_EQ(identity.error(), "Too many levels of symbolic links (os error 40)");
  }
  char target[64] = {};
  EXPECT_EQ(::readlink(device.c_str(), target, sizeof target - 1), 11);  // the loop stays as it was
  EXPECT_STREQ(target, "device.json");

  // A session file whose status cannot be read is no session; a save replaces the name.
  ASSERT_EQ(::symlink("cloud-session.json", session.c_str()), 0);
  const auto loaded = call("load_cloud_session");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_TRUE(loaded->is_null());
  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_TRUE((*snap)["cloud_session"].is_null());
  ASSERT_TRUE(call("save_cloud_session", kSessionArgs).has_value());
  struct stat st {};
  ASSERT_EQ(::lstat(session.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  const auto reloaded = call("load_cloud_session");
  ASSERT_TRUE(reloaded.has_value()) << reloaded.error();
  EXPECT_EQ((*reloaded)["offlineToken"], "hostile-token");
  EXPECT_EQ(temp_files_in(meta_), 0u);
}

TEST_F(HostileDisk, UnreadableEntriesGiveTheOsTextOrAreSkipped) {
  // A folder where the identity file belongs: reading it fails, and it is left alone.
  test::make_dirs(meta_ + "/device.json");
  const auto identity = call("get_device_identity");
  ASSERT_FALSE(identity.has_value());
  EXPECT_EQ(identity.error(), "Is a directory (os error 21)");
  struct stat st {};
  ASSERT_EQ(::stat((meta_ + "/device.json").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));

  // A session file that cannot be read fails what reads it; writing commands go on.
  ASSERT_TRUE(call("save_cloud_session", kSessionArgs).has_value());
  const std::string session = meta_ + "/cloud-session.json";
  const std::string stored = read_bytes(session);
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& path) {
    return op == "read" && path == session ? EACCES : 0;
  });
  for (const char* name : {"load_cloud_session", "get_workspace_snapshot", "initialize_workspace"}) {
    const auto reply = call(name);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error(), "Permission denied (os error 13)") << name;
  }
  EXPECT_TRUE(call("create_office_document", R"({"kind":"ods","title":"sheet"})").has_value());
  EXPECT_TRUE(call("queue_outbox_message", R"({"to":"a","subject":"s","body":"b"})").has_value());
  EXPECT_EQ(read_bytes(session), stored);
  fs::testing::set_fault_hook(nullptr);

  // Entries of the sync queue that cannot be read as text are skipped; a folder that cannot
  // be listed counts nothing and fails nothing.
  test::make_dirs(queue_ + "/folder.json");
  write_bytes(queue_ + "/latin1.json", "{\"id\":\"caf\xE9\",\"created_at\":1}");
  test::make_dirs(docs_ + "/old.odt");
  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ((*snap)["sync_queue"].size(), 2u);  // the sheet's and the message's
  EXPECT_EQ(names_of((*snap)["documents"]), (std::vector<std::string>{"Welcome to Mirovane Offline.odt", "sheet.ods"}));
  const auto files = inventory(root_);
  fs::testing::set_fault_hook([&](std::string_view op, const std::string& path) {
    return op == "opendir" && (path == queue_ || path == outbox_) ? EACCES : 0;
  });
  const auto blind = call("get_workspace_snapshot");
  ASSERT_TRUE(blind.has_value()) << blind.error();
  EXPECT_EQ((*blind)["sync_queue"].size(), 0u);
  EXPECT_EQ(folder_count(*blind, "SyncQueue"), 0u);
  EXPECT_EQ((*blind)["mailboxes"][5]["count"], 0u);
  EXPECT_EQ((*blind)["mailboxes"][5]["sync_state"], "local");
  fs::testing::set_fault_hook(nullptr);
  EXPECT_TRUE(inventory(root_) == files);
}

TEST_F(HostileDisk, FifosAndDeviceNodesInDocumentsAndSyncQueueAreSkippedWithoutWaiting) {
  ASSERT_EQ(::mkfifo((docs_ + "/pipe.odt").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((queue_ + "/pipe.json").c_str(), 0600), 0);
  // A FIFO that has a writer but no data: a reader would wait for bytes.
  ASSERT_EQ(::mkfifo((queue_ + "/held.json").c_str(), 0600), 0);
  const int held = ::open((queue_ + "/held.json").c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  // Device nodes like /dev/null (empty) and /dev/zero (endless); root may make them.
  int devices = 0;
  for (const auto& [path, minor_number] : {std::pair{docs_ + "/null.odt", 3}, {docs_ + "/zero.ods", 5},
                                           {queue_ + "/null.json", 3}, {queue_ + "/zero.json", 5}}) {
    devices += ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, minor_number)) == 0;
  }
  if (devices == 0) std::fprintf(stderr, "note: mknod refused here; only FIFOs are tested\n");
  const auto before = inventory(root_ + "/Documents");
  const auto before_queue = inventory(queue_);

  const auto replies = run_every_command();
  expect_all_succeeded(replies);
  const auto doc = call("create_office_document", R"({"kind":"document","title":"pipe"})");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ((*doc)["name"], "pipe 2.odt");

  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ(names_of((*snap)["documents"]),
            (std::vector<std::string>{"Welcome to Mirovane Offline.odt", "a.odt", "pipe 2.odt"}));
  EXPECT_EQ((*snap)["sync_queue"].size(), 3u);
  EXPECT_EQ(folder_count(*snap, "SyncQueue"), test::names_in(queue_).size());
  ::close(held);
  expect_nothing_lost(before, inventory(root_ + "/Documents"));
  expect_nothing_lost(before_queue, inventory(queue_));
  std::fprintf(stderr, "special entries: 3 FIFOs, %d device nodes\n", devices);
}

TEST_F(HostileDisk, FifosAndDevicesAtTheMetadataFilesFailWithoutWaiting) {
  const std::string device = meta_ + "/device.json";
  const std::string session = meta_ + "/cloud-session.json";
  // A FIFO without a writer reads as an empty file.
  ASSERT_EQ(::mkfifo(device.c_str(), 0600), 0);
  const auto empty = call("get_device_identity");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), parse_device_file("").error());
  // With a writer that sends nothing, the read would wait: it fails instead.
  const int held = ::open(device.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(held, 0);
  const auto waiting = call("get_device_identity");
  ASSERT_FALSE(waiting.has_value());
  EXPECT_EQ(waiting.error(), "Resource temporarily unavailable (os error 11)");
  ::close(held);
  struct stat st {};
  ASSERT_EQ(::lstat(device.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  ASSERT_EQ(::unlink(device.c_str()), 0);

  // An endless device is read up to a bound, not until memory runs out.
  if (::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 5)) == 0) {
    const auto endless = call("get_device_identity");
    ASSERT_FALSE(endless.has_value());
    EXPECT_EQ(endless.error(), "File too large (os error 27)");
    ASSERT_EQ(::unlink(device.c_str()), 0);
  } else {
    std::fprintf(stderr, "note: mknod refused here; the endless-device case did not run\n");
  }

  ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0);
  for (const char* name : {"load_cloud_session", "get_workspace_snapshot", "initialize_workspace"}) {
    const auto reply = call(name);
    ASSERT_FALSE(reply.has_value()) << name;
    EXPECT_EQ(reply.error(), parse_session_file("").error()) << name;
  }
  // A save puts a real file in the FIFO's place; a clear removes whatever is there.
  ASSERT_TRUE(call("save_cloud_session", kSessionArgs).has_value());
  ASSERT_EQ(::lstat(session.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ((*call("load_cloud_session"))["offlineToken"], "hostile-token");
  ASSERT_EQ(::unlink(session.c_str()), 0);
  ASSERT_EQ(::mkfifo(session.c_str(), 0600), 0);
  EXPECT_TRUE(call("clear_cloud_session").has_value());
  EXPECT_FALSE(fs::exists(session));

  // The user-dirs file itself as a FIFO: no Documents folder, at once.
  const std::string dirs = home_ + "/.config/user-dirs.dirs";
  ASSERT_EQ(::unlink(dirs.c_str()), 0);
  ASSERT_EQ(::mkfifo(dirs.c_str(), 0600), 0);
  EXPECT_EQ(call("get_workspace_snapshot").error(), "Could not locate the user Documents folder.");
  EXPECT_EQ(temp_files_in(meta_), 0u);
}

TEST_F(HostileDisk, JobFilesOfSeveralMegabytes) {
  constexpr std::size_t kSize = 6u << 20;
  const std::string detail(kSize, 'd');
  write_bytes(queue_ + "/big-valid.json", R"({"created_at":500,"detail":")" + detail +
                                              R"(","id":"big-valid","kind":"file_upload","state":"queued","title":"Big"})");
  std::string padding = R"({"created_at":400,"id":"big-padding","pad":[0)";
  while (padding.size() < kSize) padding += ",0";
  write_bytes(queue_ + "/big-padding.json", padding + "]}");
  write_bytes(queue_ + "/deep.json", std::string(kSize, '['));
  write_bytes(queue_ + "/deep-field.json", R"({"id":"deep-field","created_at":)" + std::string(kSize, '[') + "}");
  write_bytes(queue_ + "/truncated.json", R"({"id":")" + std::string(kSize, 'a'));
  write_bytes(queue_ + "/not-utf8.json", R"({"id":")" + std::string(kSize, '\xFF') + "\"}");
  write_bytes(queue_ + "/blank.json", std::string(kSize, ' '));
  write_bytes(queue_ + "/trailing.json", R"({"id":"trailing","created_at":1})" + std::string(kSize, 'x'));
  const auto before = inventory(queue_);

  const auto replies = run_every_command();
  expect_all_succeeded(replies);
  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  const auto& jobs = (*snap)["sync_queue"];
  // Newest first: the two jobs written by the commands, then the two big ones.
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[2]["id"], "big-valid");
  EXPECT_EQ(jobs[2]["detail"].get<std::string>().size(), kSize);
  EXPECT_EQ(jobs[3]["id"], "big-padding");
  EXPECT_EQ(jobs[3]["created_at"], 400u);
  expect_nothing_lost(before, inventory(queue_));
}

TEST_F(HostileDisk, MetadataFilesOfSeveralMegabytes) {
  const std::string name(5u << 20, 'n');
  write_bytes(meta_ + "/device.json",
              R"({"deviceId":"mow-big","deviceName":")" + name + R"(","devicePublicKey":"k"})");
  const auto identity = call("get_device_identity");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ((*identity)["deviceName"].get<std::string>().size(), name.size());

  const std::string deep = std::string(300, '[') + std::string(300, ']');
  write_bytes(meta_ + "/device.json", R"({"deviceId":"a","deviceName":"b","devicePublicKey":"c","x":)" + deep + "}");
  const auto refused = call("get_device_identity");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("recursion limit exceeded at line 1 column")) << refused.error();

  const std::string session = meta_ + "/cloud-session.json";
  write_bytes(session, R"({"baseUrl":"u","offlineToken":"t","user":{"bio":")" + name +
                           R"("},"account":null,"device":null,"mailAccounts":[],"services":null,"savedAt":1})");
  const auto big = call("load_cloud_session");
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ((*big)["user"]["bio"].get<std::string>().size(), name.size());
  write_bytes(session, R"({"baseUrl":"u","offlineToken":"t","user":)" + deep +
                           R"(,"account":null,"device":null,"mailAccounts":[],"services":null,"savedAt":1})");
  const auto nested = call("get_workspace_snapshot");
  ASSERT_FALSE(nested.has_value());
  EXPECT_TRUE(nested.error().starts_with("recursion limit exceeded at line 1 column")) << nested.error();
  // The bad file stays until a save replaces it.
  EXPECT_TRUE(read_bytes(session).find(deep) != std::string::npos);
  ASSERT_TRUE(call("save_cloud_session", kSessionArgs).has_value());
  EXPECT_TRUE(call("get_workspace_snapshot").has_value());
}

}  // namespace
}  // namespace mirovane
