// What every command runs with: the workspace root, found once per command, and what lasts
// between commands (the job files read, the secret store, the desktop launcher, the runner of
// delivery passes, the checks of the delivery settings). The bridge and the command line each
// make one; nothing below this room reads the environment for it.
#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "account/desktop_secret_store.hpp"
#include "account/secret_store.hpp"
#include "desktop/launcher.hpp"
#include "sync/runner.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

using RootLocator = std::function<std::expected<std::string, std::string>()>;

/// The workspace root of this user: "Mirovane Offline Workspace" in the Documents folder that
/// user-dirs.dirs names (in $XDG_CONFIG_HOME when absolute, else ~/.config; the home folder
/// from $HOME, else the password database). Fails with "Could not locate the user Documents
/// folder." when there is none. Creates nothing.
std::expected<std::string, std::string> locate_workspace_root();

/// Pieces of work that answer later, run one at a time in the order asked: each begins once
/// the one before has answered, on the thread that asked. The session's saves and clears go
/// through one, so that two saves never race and the session stored last is the one asked for
/// last; its reads go through another, so that they answer in the order asked.
class SerialQueue {
 public:
  using Answer = std::expected<std::string, std::string>;
  using Done = std::function<void(Answer)>;
  /// Begins a piece; it calls the Done it is given once, at once or later.
  using Work = std::function<void(Done)>;
  SerialQueue() = default;
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void run(Work work, Done done);
  /// Pieces asked for and not yet answered, the one running included.
  std::size_t pending() const { return queue_.size() + (running_ ? 1 : 0); }

 private:
  void start_next();
  std::deque<std::pair<Work, Done>> queue_;
  bool running_ = false;
  bool starting_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers given later check it
};

/// Checks the delivery settings' mail server ("mail") or file storage ("files") of the workspace
/// at `root`, and answers on the thread-default main context of the call.
using DeliveryChecker =
    std::function<void(const std::string& root, const std::string& part, std::function<void(SyncRunner::CheckAnswer)> done)>;

struct CommandContext {
  RootLocator locate_root = locate_workspace_root;  // tests and tools may give a fixed root
  JobFileCache job_files;
  // The desktop's; unit tests give one in memory. Its answers outlast no member above it.
  std::unique_ptr<SecretStore> secrets = std::make_unique<DesktopSecretStore>();
  DesktopLauncher launcher;
  SyncRunner sync;  // delivery passes, each in a child process
  SerialQueue session_writes;   // the session's saves and clears, in order
  SerialQueue session_reads;    // the commands that read the stored session, in order
  SerialQueue delivery_writes;  // saves of the delivery settings, in order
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
