// Throwaway folders for the tests: a workspace root handed to the operations, or a whole home
// set up as the environment for the tests of the command context that finds the root there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include <gtest/gtest.h>

namespace mirovane::test {

/// Why tests that touch a home folder or the keyring must not run here, or none inside the
/// throwaway session of tests/with-session.sh.
std::optional<std::string> outside_throwaway_session();

/// Refuses to run outside the throwaway session (see above); then makes a fresh folder under the
/// temp folder, laid out as a home: "Documents" in it, the workspace root (not created) in
/// that. Nothing in the environment points at it; it is removed afterwards.
class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string home_;
  std::string documents_;
  std::string root_;  // the workspace root (not created)
};

/// TempRoot as the user's home: a user-dirs file naming "$HOME/Documents", HOME pointing at it
/// and XDG_CONFIG_HOME unset, for the tests of the command context.
class TempHome : public TempRoot {
 protected:
  void SetUp() override;
};

/// The bytes of a regular file; anything else (a folder, a missing file) fails the test.
std::string read_bytes(const std::string& path);
/// The names in a folder, sorted; a folder that cannot be listed fails the test.
std::vector<std::string> names_in(const std::string& folder);
void write_bytes(const std::string& path, const std::string& bytes);
void make_dirs(const std::string& path);
void remove_tree(const std::string& path);

/// Starts `args` (the first a path) with its standard output, and with `and_errors` its
/// standard error too, written to the file `out`; its process id, or 0 when it could not start.
pid_t spawn_writing_to(std::vector<std::string> args, const std::string& out, bool and_errors = false);

/// A fixture server's process as spawn_until_ready left it: its id (0 when it could not be
/// started) and the port it said it listens on (0 when it said none in time).
struct ReadyProcess {
  pid_t pid = 0;
  int port = 0;
};
/// Starts `args` (the first a path) with its standard output in the file `out`, and waits for
/// the "ready PORT" line the fixture servers write there once they listen: 30 seconds at most,
/// as a loaded machine may take a few to start Python.
ReadyProcess spawn_until_ready(std::vector<std::string> args, const std::string& out);
/// Ends a process spawn_until_ready started (SIGTERM) and waits for it.
void terminate(pid_t pid);

/// A fixed clock for tests; returns the value last set.
void set_fixed_clock(std::uint64_t seconds);
void restore_clock();

}  // namespace mirovane::test
