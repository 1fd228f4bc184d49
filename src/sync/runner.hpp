// Runs sync passes (the command line's `sync --messages`) and the checks of the delivery
// settings (its `invoke --messages check_delivery_settings -`) in child processes, so that no
// network work ever holds the window's thread and no network library is loaded into the
// window. The children speak the pass messages (sync/pass_messages.hpp); nothing else of their
// output is read.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib.hpp"
#include "sync/pass_messages.hpp"

namespace mirovane {

class SyncRunner {
 public:
  struct Events {
    std::function<void()> started;
    /// A job's state as a pass changed it (its whole record), while the pass runs.
    std::function<void(const json::Value& job)> job_changed;
    std::function<void(const PassReport& report)> finished;
  };

  SyncRunner();
  ~SyncRunner();
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  /// The program that runs passes and checks; the command line's executable by default.
  void set_program(std::string program) { program_ = std::move(program); }
  void set_events(Events events) { events_ = std::move(events); }

  /// Starts a pass unless one runs; a start asked for while one runs makes another pass follow
  /// it, so that work queued meanwhile is not left waiting. `due_now` makes jobs waiting to
  /// retry due at once. Answers on the thread-default main context of the first call.
  void start(bool due_now);

  bool running() const { return running_; }

  /// What a check found: none when all is well, else the failure in words; or the error that
  /// kept it from running.
  using CheckAnswer = std::expected<std::optional<std::string>, std::string>;
  /// Checks the delivery settings with the check command's arguments `args` in a child process,
  /// beside any pass; the arguments go to it on its standard input, never on its command line.
  /// Answers on the thread-default main context of the call, unless the runner is gone.
  void check(const json::Value& args, std::function<void(CheckAnswer)> done);

 private:
  struct Pass;
  void read_next(std::shared_ptr<Pass> pass);
  void ended(std::shared_ptr<Pass> pass);

  std::string program_;
  Events events_;
  bool running_ = false;
  glib::Object<GCancellable> cancellable_;
  bool again_ = false;
  bool again_due_now_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // an answer after the runner is gone finds it expired
};

/// What a check's child said, from its output: the failure in words or none, from its reply
/// message; the reply's error; or, without a reply, that it ended without one.
SyncRunner::CheckAnswer check_from_messages(std::string_view output);

}  // namespace mirovane
