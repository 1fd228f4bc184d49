// A full disk: the workspace on a small tmpfs filled to the last page (or the last inode).
// Every write fails with the operating system's text and leaves what was there before, and
// no temporary file behind; reading goes on working, and writing works again once space is
// freed.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "base/fs.hpp"
#include "memory_secret_store.hpp"
#include "shell/commands/commands.hpp"
#include "test_support.hpp"
#include "workspace/sync_queue.hpp"
#include "workspace_check.hpp"

namespace mirovane {
namespace {

constexpr char kNoSpace[] = "No space left on device (os error 28)";

// A command's reply read back as a JSON value, or its error text.
using CommandReply = std::expected<json::Value, std::string>;

// The commands of this process keep the session's token in memory: a full disk is about files.
CommandReply call(std::string_view name, const std::string& args = "{}") {
  static CommandContext context;
  [[maybe_unused]] static const test::MemorySecretStore& secrets = test::use_memory_secrets(context);
  auto text = invoke_command(context, name, CommandPayload{json::parse(args).value(), false});
  if (!text) return std::unexpected(text.error());
  return json::parse(*text).value();
}

std::string session_args(const std::string& token) {
  return R"({"session":{"baseUrl":"https://portal.mirovane.example/)" + token + R"(","offlineToken":")" + token +
         R"(","user":{"name":"Ana"},"account":{"mirovaneEmail":"ana@mirovane.example"},"device":null,"mailAccounts":[],"services":{},"savedAt":0}})";
}

// Every regular file under a folder with its bytes, by relative path; folders as "/".
void collect(const std::string& base, const std::string& rel, std::map<std::string, std::string>& out) {
  auto dir = fs::Dir::open(rel.empty() ? base : base + "/" + rel);
  if (!dir) return;
  for (const auto& e : dir->entries_lenient()) {
    const std::string name = rel.empty() ? e.name : rel + "/" + e.name;
    struct stat st {};
    if (::lstat((base + "/" + name).c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      out[name] = "/";
      collect(base, name, out);
    } else {
      out[name] = test::read_bytes(base + "/" + name);
    }
  }
}

std::map<std::string, std::string> contents(const std::string& folder) {
  std::map<std::string, std::string> out;
  collect(folder, "", out);
  return out;
}

enum class Fill { kPages, kInodes };

class FullDisk : public test::TempHome, public ::testing::WithParamInterface<Fill> {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    mount_ = home_ + "/small-disk";
    test::make_dirs(mount_);
    // Room for the workspace and a little more; the inode variant allows only a few files.
    const char* options = GetParam() == Fill::kPages ? "size=256k" : "size=1m,nr_inodes=48";
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, options) != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    }
    mounted_ = true;
    test::write_bytes(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + mount_ + "\"\n");
    root_ = mount_ + "/Mirovane Offline Workspace";
  }
  void TearDown() override {
    if (mounted_ && ::umount(mount_.c_str()) != 0) ::umount2(mount_.c_str(), MNT_DETACH);
    (void)call("clear_cloud_session");
    TempHome::TearDown();
  }

  // Takes the rest of the file system: pages with one growing file, or inodes with empty ones.
  void fill() {
    if (GetParam() == Fill::kPages) {
      const int fd = ::open((mount_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(fd, 0);
      const std::string chunk(4096, 'f');
      while (::write(fd, chunk.data(), chunk.size()) > 0) {
      }
      EXPECT_EQ(errno, ENOSPC);
      ::close(fd);
    } else {
      test::make_dirs(mount_ + "/fillers");
      for (int i = 0;; ++i) {
        const int fd = ::open((mount_ + "/fillers/" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0) {
          EXPECT_EQ(errno, ENOSPC);
          break;
        }
        ::close(fd);
        fillers_ = i + 1;
      }
    }
  }
  void unfill() {
    if (GetParam() == Fill::kPages) {
      ::unlink((mount_ + "/filler").c_str());
    } else {
      for (int i = 0; i < fillers_; ++i) ::unlink((mount_ + "/fillers/" + std::to_string(i)).c_str());
    }
  }

  std::string mount_;
  bool mounted_ = false;
  int fillers_ = 0;
};

TEST_P(FullDisk, EveryWriteFailsWithTheOsTextAndKeepsTheEarlierContent) {
  // Earlier content: a whole workspace with an identity, a session, a document, a message
  // and a job.
  ASSERT_TRUE(call("initialize_workspace").has_value());
  const auto identity = call("get_device_identity");
  ASSERT_TRUE(identity.has_value()) << identity.error();
  ASSERT_TRUE(call("save_cloud_session", session_args("before")).has_value());
  ASSERT_TRUE(call("create_office_document", R"({"kind":"odt","title":"Plan"})").has_value());
  ASSERT_TRUE(call("queue_outbox_message", R"({"to":"a","subject":"Hello","body":"b"})").has_value());
  // The seeds and the identity go aside (a rename takes no space): their writes are tested
  // where nothing is.
  const std::string aside = mount_ + "/aside";
  test::make_dirs(aside);
  const std::pair<std::string, std::string> moved[] = {
      {"/Documents/Welcome to Mirovane Offline.odt", "/welcome.odt"},
      {"/Mail/Drafts/Welcome draft.eml", "/draft.eml"},
      {"/Metadata/README.txt", "/README.txt"},
      {"/Metadata/device.json", "/device.json"}};
  for (const auto& [from, to] : moved) ASSERT_EQ(::rename((root_ + from).c_str(), (aside + to).c_str()), 0) << from;
  const auto before = contents(root_);
  fill();

  int cases = 0;
  const auto expect_no_space = [&](const std::string& what, const std::expected<void, std::string>& outcome) {
    ++cases;
    ASSERT_FALSE(outcome.has_value()) << what << " succeeded on a full disk";
    EXPECT_EQ(outcome.error(), kNoSpace) << what;
    EXPECT_TRUE(contents(root_) == before) << what << " changed the workspace";
  };
  const auto as_void = [](const CommandReply& reply) -> std::expected<void, std::string> {
    if (!reply) return std::unexpected(reply.error());
    return {};
  };
  expect_no_space("device identity", as_void(call("get_device_identity")));
  expect_no_space("session save", as_void(call("save_cloud_session", session_args("during"))));
  expect_no_space("document", as_void(call("create_office_document", R"({"kind":"ods","title":"Budget"})")));
  expect_no_space("message", as_void(call("queue_outbox_message", R"({"to":"a","subject":"Later","body":"b"})")));
  {
    const auto job = append_sync_job(root_, "file_upload", "Upload x", "d");
    expect_no_space("job", job ? std::expected<void, std::string>() : std::unexpected(job.error()));
  }
  // The seeds, one after the other: each put back makes the next one the failing write.
  expect_no_space("welcome document", as_void(call("initialize_workspace")));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::rename((aside + moved[i].second).c_str(), (root_ + moved[i].first).c_str()), 0);
    const auto init = call("initialize_workspace");
    if (i < 2) {
      ++cases;
      ASSERT_FALSE(init.has_value()) << "seed " << i + 1 << " written on a full disk";
      EXPECT_EQ(init.error(), kNoSpace);
    } else {
      // Nothing left to write: the snapshot is only read.
      ASSERT_TRUE(init.has_value()) << init.error();
    }
  }
  ASSERT_EQ(::rename((aside + moved[3].second).c_str(), (root_ + moved[3].first).c_str()), 0);

  // Reading needs no space: the earlier identity and session come back as they were.
  const auto again = call("get_device_identity");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *identity);
  const auto loaded = call("load_cloud_session");
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ((*loaded)["baseUrl"], "https://portal.mirovane.example/before");
  // The token went to the secret store before the file write failed, as saving orders it.
  EXPECT_EQ((*loaded)["offlineToken"], "during");
  const auto snap = call("get_workspace_snapshot");
  ASSERT_TRUE(snap.has_value()) << snap.error();
  EXPECT_EQ((*snap)["documents"].size(), 2u);
  EXPECT_EQ((*snap)["sync_queue"].size(), 2u);
  std::set<std::string> checked;
  const auto check = reliability::check_workspace(root_, checked);
  for (const auto& failure : check.failures) ADD_FAILURE() << failure;
  EXPECT_TRUE(check.tree.temps.empty());

  // Space again: the same writes succeed.
  unfill();
  EXPECT_TRUE(call("save_cloud_session", session_args("after")).has_value());
  EXPECT_TRUE(call("create_office_document", R"({"kind":"ods","title":"Budget"})").has_value());
  EXPECT_TRUE(call("queue_outbox_message", R"({"to":"a","subject":"Later","body":"b"})").has_value());
  EXPECT_EQ((*call("get_workspace_snapshot"))["documents"].size(), 3u);
  std::printf("full disk (%s): %d writes refused with \"%s\", %zu files kept intact, %zu temporary files\n",
              GetParam() == Fill::kPages ? "no page left" : "no inode left", cases, kNoSpace, before.size(),
              check.tree.temps.size());
}

INSTANTIATE_TEST_SUITE_P(Reliability, FullDisk, ::testing::Values(Fill::kPages, Fill::kInodes),
                         [](const auto& info) { return info.param == Fill::kPages ? "NoPageLeft" : "NoInodeLeft"; });

}  // namespace
}  // namespace mirovane
