// Runs delivery passes (the executable's `sync` command) and the checks of the delivery
// settings (its `invoke check_delivery_settings`) in child processes, so that no network work
// ever holds the window's thread and no network library is loaded into the window.
#pragma once

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/glib.hpp"
#include "sync/pass.hpp"

namespace mirovane {

class SyncRunner {
 public:
  struct Events {
    std::function<void()> started;
    std::function<void(const PassReport& report)> finished;
  };

  SyncRunner();
  ~SyncRunner();
  SyncRunner(const SyncRunner&) = delete;
  SyncRunner& operator=(const SyncRunner&) = delete;

  /// The program that runs passes (`PROGRAM sync [--now]`) and checks; the command line's
  /// executable by default.
  void set_program(std::string program) { program_ = std::move(program); }
  void set_events(Events events) { events_ = std::move(events); }

  /// Starts a pass unless one runs; a start asked for while one runs makes another pass follow
  /// it, so that work queued meanwhile is not left waiting. `due_now` makes jobs waiting to
  /// retry due at once. Answers on the thread-default main context of the first call.
  void start(bool due_now);

  bool running() const { return child_ != nullptr; }

  /// What a check found: none when all is well, else the failure in words; or the error that
  /// kept it from running.
  using CheckAnswer = std::expected<std::optional<std::string>, std::string>;
  /// Checks the delivery settings' `part` ("mail" or "files") in a child process, beside any
  /// pass. Answers on the thread-default main context of the call, unless the runner is gone.
  void check(const std::string& part, std::function<void(CheckAnswer)> done);

 private:
  static void on_finished(GObject* source, GAsyncResult* result, gpointer data);
  static void on_checked(GObject* source, GAsyncResult* result, gpointer data);

  std::string program_;
  Events events_;
  glib::Object<GSubprocess> child_;
  glib::Object<GCancellable> cancellable_;
  bool again_ = false;
  bool again_due_now_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // an answer after the runner is gone finds it expired
};

/// The report of a pass from its output: the last line that starts with "summary ".
PassReport report_from_output(std::string_view output);

/// What a check found, from the child's exit status and output: its reply ("null" or the
/// failure as a JSON string) when it exited with 0, else its error, the last line it wrote to
/// standard error.
SyncRunner::CheckAnswer check_from_output(int exit_status, std::string_view out, std::string_view err);

}  // namespace mirovane
