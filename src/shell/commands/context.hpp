// What every command runs with: the workspace root, found once per command, and what lasts
// between commands (the job files read and the journal, the secret store, the desktop launcher, the runner of
// delivery passes, the checks of the delivery settings). The bridge and the command line each
// make one; nothing below this room reads the environment for it.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <string>
#include <utility>

#include "account/secret_store.hpp"
#include "desktop/launcher.hpp"
#include "sync/runner.hpp"
#include "workspace/snapshot.hpp"

namespace mirovane {

using RootLocator = std::function<std::expected<std::string, std::string>()>;

/// The workspace root of this user: "Mirovane Offline Workspace" in the Documents folder that
/// user-dirs.dirs names (in $XDG_CONFIG_HOME when absolute, else ~/.config; the home folder
/// from $HOME, else the password database). Fails with "Could not locate the user Documents
/// folder." when there is none. Creates nothing.
std::expected<std::string, std::string> locate_workspace_root();

/// Work run off the window's thread one piece at a time, in the order it was asked for, each
/// answered on the thread that asked: the session's reads and writes go through one, so that a
/// load asked after a save sees what was saved and two saves never race.
class SerialWorker {
 public:
  using Answer = std::expected<std::string, std::string>;
  using Work = std::function<Answer()>;
  using Done = std::function<void(Answer)>;
  SerialWorker() = default;
  SerialWorker(const SerialWorker&) = delete;
  SerialWorker& operator=(const SerialWorker&) = delete;

  void run(Work work, Done done);
  /// Pieces asked for and not yet answered, the one running included.
  std::size_t pending() const { return queue_.size() + (running_ ? 1 : 0); }

 private:
  void start_next();
  std::deque<std::pair<Work, Done>> queue_;
  bool running_ = false;
};

/// Checks the delivery settings of the workspace at `root` with the check command's arguments
/// (`part`: "mail" or "files"), and answers on the thread-default main context of the call.
using DeliveryChecker = std::function<void(const std::string& root, const json::Value& args,
                                           std::function<void(SyncRunner::CheckAnswer)> done)>;

struct CommandContext {
  RootLocator locate_root = locate_workspace_root;  // tests and tools may give a fixed root
  SnapshotCache snapshots;  // the job files read and the journal, kept between snapshots
  SecretStore secrets;
  DesktopLauncher launcher;
  SyncRunner sync;  // delivery passes, each in a child process
  SerialWorker session_work;  // the session's loads, saves and clears, in order
  // The command line checks in its own process; the window has a child process check
  // (SyncRunner::check), so that no network library is loaded into it. Unset: no checks.
  DeliveryChecker check_delivery;
};

/// The first step of every command: the root located afresh (the user may have moved the
/// Documents folder) and its folder tree made sure of (a deleted tree is made again).
std::expected<std::string, std::string> prepare_workspace(CommandContext& context);

/// Refuses a root that resolves to the file-system root or to the home folder itself as a
/// place to hand files to the desktop from; fails with the file system's text when it cannot be
/// resolved.
std::expected<void, std::string> check_desktop_root(const std::string& root);

/// A locator that always gives `root`.
RootLocator fixed_root(std::string root);

}  // namespace mirovane
