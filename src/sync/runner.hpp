// Runs delivery passes in a child process (the executable's `sync` command), one at a time,
// so that no network work ever holds the window's thread.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <memory>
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

  /// The program that runs a pass (`PROGRAM sync [--now]`); this executable by default.
  void set_program(std::string program) { program_ = std::move(program); }
  void set_events(Events events) { events_ = std::move(events); }

  /// Starts a pass unless one runs; a start asked for while one runs makes another pass follow
  /// it, so that work queued meanwhile is not left waiting. `due_now` makes jobs waiting to
  /// retry due at once. Answers on the thread-default main context of the first call.
  void start(bool due_now);

  bool running() const { return child_ != nullptr; }

 private:
  static void on_finished(GObject* source, GAsyncResult* result, gpointer data);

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

}  // namespace mirovane
