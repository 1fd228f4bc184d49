// A throwaway home with a Documents folder, set up as the environment of the test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mirovane::test {

/// Why tests that touch a home folder or the keyring must not run here, or none inside the
/// throwaway session of tests/with-session.sh.
std::optional<std::string> outside_throwaway_session();

/// Refuses to run outside the throwaway session (see above); then makes a fresh home under the temp folder with a user-dirs file naming "$HOME/Documents",
/// points HOME and XDG_CONFIG_HOME at it, and removes it afterwards.
class TempHome : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string home_;
  std::string documents_;
  std::string root_;  // the workspace root (not created)
};

/// The bytes of a regular file; anything else (a folder, a missing file) fails the test.
std::string read_bytes(const std::string& path);
/// The names in a folder, sorted; a folder that cannot be listed fails the test.
std::vector<std::string> names_in(const std::string& folder);
void write_bytes(const std::string& path, const std::string& bytes);
void make_dirs(const std::string& path);
void remove_tree(const std::string& path);

/// A fixed clock for tests; returns the value last set.
void set_fixed_clock(std::uint64_t seconds);
void restore_clock();

}  // namespace mirovane::test
