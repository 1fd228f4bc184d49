// When the app runs delivery passes by itself: after a message or document is queued while online, when the
// connection comes back, when a job waiting to retry falls due, at start-up when jobs are due,
// and after the settings change; always in a child process. The page hears of each pass.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>
#include <map>
#include <vector>

#include "base/glib.hpp"
#include "shell/commands/context.hpp"
#include "sync/pass_notices.hpp"

namespace mirovane {

class SyncSchedule {
 public:
  /// Tells the view's page when a pass starts and ends; both outlive the schedule.
  SyncSchedule(CommandContext& commands, WebKitWebView* view);
  ~SyncSchedule();
  SyncSchedule(const SyncSchedule&) = delete;
  SyncSchedule& operator=(const SyncSchedule&) = delete;

  /// After each command the page ran.
  void after_command(std::string_view command);

  /// Hears, as each pass ends, what it left for the user (sync/pass_notices.hpp).
  void set_notices_listener(std::function<void(const std::vector<PassNotice>&)> listener) {
    notices_listener_ = std::move(listener);
  }

  /// The live workspace saw changes settle: documents added or edited get upload jobs, and a
  /// pass goes when online.
  void workspace_changed();

 private:
  static void on_network_changed(GNetworkMonitor* monitor, gboolean available, gpointer data);
  static gboolean on_due(gpointer data);
  // Starts a pass now when jobs are due and a mail server is set up, else waits for the next.
  void run_or_wait(bool due_now);
  void wait_for_next();
  bool configured(const std::string& root) const;  // a mail server or a file storage is set up

  CommandContext& commands_;
  WebKitWebView* view_;
  GNetworkMonitor* monitor_;  // GIO's own, not ours to free
  glib::Signal network_signal_;
  bool online_;
  guint timer_ = 0;
  std::map<std::string, SyncJob> changed_;  // the running pass's jobs by id, each as it last changed
  std::function<void(const std::vector<PassNotice>&)> notices_listener_;
};

}  // namespace mirovane
