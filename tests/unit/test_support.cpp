#include "test_support.hpp"

#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/clock.hpp"
#include "base/fs.hpp"

namespace mirovane::test {
namespace {
std::uint64_t g_fixed = 0;
std::uint64_t fixed_clock() { return g_fixed; }
}  // namespace

void TempHome::SetUp() {
  std::string pattern = (std::getenv("TMPDIR") ? std::string(std::getenv("TMPDIR")) : std::string("/tmp")) +
                        "/mirovane-test-XXXXXX";
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  home_ = pattern;
  documents_ = home_ + "/Documents";
  root_ = documents_ + "/Mirovane Offline Workspace";
  make_dirs(home_ + "/.config");
  make_dirs(documents_);
  write_bytes(home_ + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\n");
  setenv("HOME", home_.c_str(), 1);
  unsetenv("XDG_CONFIG_HOME");
}

void TempHome::TearDown() {
  fs::testing::set_fault_hook(nullptr);
  restore_clock();
  remove_tree(home_);
}

std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  if (auto dir = fs::Dir::open(folder)) {
    for (const auto& e : dir->entries_lenient()) out.push_back(e.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

void make_dirs(const std::string& path) { ASSERT_TRUE(fs::create_dirs(path).has_value()) << path; }

void remove_tree(const std::string& path) {
  if (path.empty()) return;
  nftw(
      path.c_str(),
      [](const char* p, const struct stat*, int, FTW*) {
        chmod(p, 0700);
        return ::remove(p);
      },
      16, FTW_DEPTH | FTW_PHYS);
}

void set_fixed_clock(std::uint64_t seconds) {
  g_fixed = seconds;
  mirovane::testing::set_clock(&fixed_clock);
}

void restore_clock() { mirovane::testing::set_clock(nullptr); }

}  // namespace mirovane::test
