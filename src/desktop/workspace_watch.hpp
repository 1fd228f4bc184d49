// Watches the workspace folders for changes made by any process and reports them once they
// have settled. GLib main loop and inotify only; no GUI.
#pragma once

#include <glib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

class WorkspaceWatch {
 public:
  struct Timing {
    std::int64_t settle_ms = 300;        // quiet time after the last change of a burst
    std::int64_t min_interval_ms = 500;  // between two reports: at most twice a second
    std::int64_t max_wait_ms = 1000;     // a burst that never settles is still reported
  };

  /// Starts watching the root, its parent (for the root itself coming and going) and the
  /// folders of the tree that the snapshot reads; `changed` runs on the thread-default main
  /// context of the caller. Folders that are missing are picked up when they appear.
  WorkspaceWatch(std::string root, std::function<void()> changed, Timing timing);
  WorkspaceWatch(std::string root, std::function<void()> changed) : WorkspaceWatch(std::move(root), std::move(changed), Timing{}) {}
  ~WorkspaceWatch();
  WorkspaceWatch(const WorkspaceWatch&) = delete;
  WorkspaceWatch& operator=(const WorkspaceWatch&) = delete;

  /// The caller is about to read the workspace afresh: what changed up to now is in that read,
  /// so no report is made for it. Later changes are reported as usual.
  void covered_by_fresh_read();

  /// The app itself has just replaced or removed `file` (relative to the root, in a watched
  /// folder) and whoever asked knows it: its events up to now, and those of its temporary
  /// siblings, are no change. Every other change is reported as usual.
  void covered_by_own_write(std::string_view file);

  /// The folders watched now, relative to the root ("" for the root, ".." for its parent).
  std::vector<std::string> watched() const;

  /// Reads the events the kernel holds now, as the main loop does when they arrive. The kernel
  /// queues an event as its change is made, so every change made before is seen.
  void read_queued_events() { read_events(); }

  /// Whether a change has been seen whose report is still to come.
  bool report_pending() const { return timer_ != 0; }

 private:
  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_timer(gpointer data);
  // Reads the events queued; those about `own` (a file relative to the root) are no change.
  void read_events(std::string_view own = {});
  bool add_missing_watches();
  void drop_watches_under(const std::string& relative);
  void note_change();
  void arm_timer(std::int64_t delay_ms);

  std::string root_;
  std::string root_name_;
  std::function<void()> changed_;
  Timing timing_;
  int fd_ = -1;
  guint fd_source_ = 0;
  guint timer_ = 0;
  std::map<int, std::string> watches_;  // descriptor -> folder relative to the root
  std::int64_t first_change_us_ = 0;    // of the changes not yet reported; 0 when none
  std::int64_t last_change_us_ = 0;
  std::int64_t last_report_us_ = 0;
};

}  // namespace mirovane
