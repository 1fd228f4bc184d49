/*
 * Gives the tests throwaway homes, small file helpers that fail the test rather than return
 * misleading results, and ways to start and stop child processes. TempRoot checks for the
 * throwaway session, creates the folders and removes them; TempHome builds on it and points HOME
 * there. The fixed clock and the fault hook are process-wide, so TearDown() resets both for the
 * next test.
 */
#include "test_support.hpp"

#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/clock.hpp"
#include "base/fs.hpp"

extern char** environ;

namespace mirovane::test {
namespace {
// The clock hook is given a plain function, which cannot carry a value of its own, so the value is
// kept here.
std::uint64_t g_fixed = 0;
std::uint64_t fixed_clock() { return g_fixed; }

// The home the process started with, before any fixture pointed HOME elsewhere.
const std::string g_start_home = std::getenv("HOME") ? std::getenv("HOME") : "";
}  // namespace

std::optional<std::string> outside_throwaway_session() {
  const char* marker = std::getenv("MIROVANE_IN_SESSION");
  // Both signs are required. The home is the one saved at program start, because TempHome changes
  // HOME, and a later test would otherwise judge the session by an earlier test's folder.
  if (marker != nullptr && std::string_view(marker) == "1" && g_start_home.find("/mirovane-session-") != std::string::npos) {
    return std::nullopt;
  }
  return "refusing to run outside the throwaway session: these tests write a home folder and the "
         "desktop keyring's item, so run them through tests/with-session.sh (for instance "
         "tests/with-session.sh ctest --test-dir build) to keep the real home and keyring out of reach";
}

void TempRoot::SetUp() {
  // Ends the whole run rather than failing one test: the fixtures built on this one go on to
  // the keyring in their own SetUp and TearDown, which must not run at all.
  if (const auto refusal = outside_throwaway_session()) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    // _Exit() does not flush the standard streams, so this is done by hand; it also skips exit
    // handlers and static destructors.
    std::fflush(nullptr);
    std::_Exit(1);
  }
  std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                        "/mirovane-test-XXXXXX";
  // mkdtemp() replaces the six X characters in place, so pattern holds the real path afterwards.
  // If it fails, home_ stays empty and TearDown() removes nothing.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  documents_ = home_ + "/Documents";
  root_ = documents_ + "/Mirovane Offline Workspace";
  make_dirs(documents_);
}

void TempHome::SetUp() {
  TempRoot::SetUp();
  make_dirs(home_ + "/.config");
  write_bytes(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  setenv("HOME", home_.c_str(), 1);
  // With this variable set, the configuration folder could be looked up outside the new home and
  // the file written above missed.
  unsetenv("XDG_CONFIG_HOME");
}

void TempRoot::TearDown() {
  fs::testing::set_fault_hook(nullptr);
  restore_clock();
  remove_tree(home_);
}

std::string read_bytes(const std::string& path) {
  // A folder reads as zero bytes and a missing file as none: neither may pass for a file.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    ADD_FAILURE() << "not a regular file: " << path;
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  // A folder that cannot be listed must not pass for an empty one.
  auto dir = fs::Dir::open(folder);
  if (!dir) {
    ADD_FAILURE() << "cannot list " << folder << ": " << dir.error();
    return out;
  }
  auto entries = dir->entries();
  if (!entries) ADD_FAILURE() << "cannot list " << folder << ": " << entries.error();
  for (const auto& e : entries.value_or(std::vector<fs::DirEntry>{})) out.push_back(e.name);
  std::sort(out.begin(), out.end());
  return out;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void make_dirs(const std::string& path) { ASSERT_TRUE(fs::create_dirs(path).has_value()) << path; }

void remove_tree(const std::string& path) {
  // home_ is still empty when SetUp() stopped before making the folder.
  if (path.empty()) return;
  // FTW_DEPTH visits a folder after its contents, as remove() deletes only empty folders, and
  // FTW_PHYS keeps the walk from following links out of the tree.
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int type, FTW*) {
        // chmod follows a link: a link to "/" in a test's tree must not open up or close "/".
        if (type != FTW_SL && type != FTW_SLN) chmod(p, 0700);
        // A nonzero result ends the walk, so it stops at the first entry that cannot be removed.
        return ::remove(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

pid_t spawn_writing_to(std::vector<std::string> args, const std::string& out, bool and_errors) {
  // The pointers lead into args, which is taken by value and so stays alive and writable until the
  // spawn is done. The list must end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must come after the open, as the actions run in order. Both streams then share one file
  // position and do not overwrite each other.
  if (and_errors) posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = 0;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

ReadyProcess spawn_until_ready(std::vector<std::string> args, const std::string& out) {
  ReadyProcess started;
  started.pid = spawn_writing_to(std::move(args), out);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (started.pid != 0 && std::chrono::steady_clock::now() < deadline) {
    auto text = fs::read_file(out);
    // The final line break shows that the line is complete: a half-written "ready 80" of "ready
    // 8025" would otherwise be read as port 80.
    if (text && text->starts_with("ready ") && text->ends_with("\n")) {
      started.port = std::stoi(text->substr(6));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return started;
}

// The pid must not be 0, the value for a process that could not be started: kill() would then
// signal the test's own process group.
void terminate(pid_t pid) {
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void set_fixed_clock(std::uint64_t seconds) {
  g_fixed = seconds;
  mirovane::testing::set_clock(&fixed_clock);
}

void restore_clock() { mirovane::testing::set_clock(nullptr); }

}  // namespace mirovane::test
