// A throwaway home with a Documents folder, set up as the environment of the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirovane::test {

/// Makes a fresh home under the temp folder with a user-dirs file naming "$HOME/Documents",
/// points HOME and XDG_CONFIG_HOME at it, and removes it afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string home_;
  std::string documents_;
  std::string root_;  // the workspace root (not created)
};

std::string read_bytes(const std::string& path);
/// The names in a folder, sorted; empty when it cannot be listed.
std::vector<std::string> names_in(const std::string& folder);
void write_bytes(const std::string& path, const std::string& bytes);
void make_dirs(const std::string& path);
void remove_tree(const std::string& path);

/// A fixed clock for tests; returns the value last set.
void set_fixed_clock(std::uint64_t seconds);
void restore_clock();

}  // namespace mirovane::test
