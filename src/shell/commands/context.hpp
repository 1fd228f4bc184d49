// What every command runs with: the workspace root, found once per command, and what lasts
// between commands (the job files read and the journal, the secret store, the desktop launcher, the runner of
// delivery passes, the checks of the delivery settings). The bridge and the command line each
// make one; nothing below this room reads the environment for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "account/desktop_secret_store.hpp"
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

/// Pieces of work that answer later, answered in the order asked, on the thread that asked.
/// By default each begins once the one before has answered: the session's saves and clears go
/// through such a queue, so that two saves never race and the session stored last is the one
/// asked for last. With `answers_only` each begins at once and only its answer waits for the
/// earlier ones: the commands that read the stored session read the disk when asked, as they
/// always did, and answer in order once the keyring has.
class SerialQueue {
 public:
  using Answer = std::expected<std::string, std::string>;
  using Done = std::function<void(Answer)>;
  /// Begins a piece; it calls the Done it is given once, at once or later.
  using Work = std::function<void(Done)>;
  enum class Order { one_at_a_time, answers_only };

  explicit SerialQueue(Order order = Order::one_at_a_time) : order_(order) {}
  /// One at a time, and each piece also waits for the pieces of `earlier` asked before it to
  /// answer (a save of the session asked after a read of it never changes what that read
  /// sees). `earlier` must outlive this queue.
  explicit SerialQueue(SerialQueue& earlier);
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  void run(Work work, Done done);
  /// Pieces asked for and not yet answered, those running included.
  std::size_t pending() const { return waiting_.size() + (running_ ? 1 : 0); }

 private:
  struct Piece {
    std::uint64_t number = 0;  // in the order asked, from 1
    Work work;
    Done done;
    std::uint64_t after = 0;  // how many pieces of `earlier_` must have answered first
    std::optional<Answer> answer;  // answers_only: given, and waiting for the earlier ones
  };
  void start_next();
  void answer_in_order();
  Order order_;
  std::deque<Piece> waiting_;  // one at a time: not begun yet; answers only: not answered yet
  bool running_ = false;
  bool busy_ = false;  // in start_next or answer_in_order, which a piece's answer may reenter
  std::uint64_t asked_ = 0;
  std::uint64_t answered_ = 0;
  SerialQueue* earlier_ = nullptr;
  SerialQueue* later_ = nullptr;  // the queue whose pieces wait for this one's
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers given later check it
};

/// Checks the delivery settings of the workspace at `root` with the check command's arguments
/// (`part`: "mail" or "files"), and answers on the thread-default main context of the call.
using DeliveryChecker = std::function<void(const std::string& root, const json::Value& args,
                                           std::function<void(SyncRunner::CheckAnswer)> done)>;

struct CommandContext {
  RootLocator locate_root = locate_workspace_root;  // tests and tools may give a fixed root
  SnapshotCache snapshots;  // the job files read and the journal, kept between snapshots
  // The desktop's; unit tests give one in memory. Its answers outlast no member above it.
  std::unique_ptr<SecretStore> secrets = std::make_unique<DesktopSecretStore>();
  DesktopLauncher launcher;
  SyncRunner sync;  // delivery passes, each in a child process
  SerialQueue session_reads{SerialQueue::Order::answers_only};  // the commands that read the stored session
  SerialQueue session_writes{session_reads};  // the session's saves and clears, after the reads asked before
  SerialQueue delivery_writes;                // saves of the delivery settings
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
