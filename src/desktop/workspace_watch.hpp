// Watches the workspace folders for changes made by any process and reports them once they
// have settled. GLib main loop and inotify only; no GUI.
#pragma once

#include <glib.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

/// When the watch reports (outside the class, for use as a default argument).
struct WatchTiming {
  std::int64_t settle_ms = 300;        // quiet time after the last change of a burst
  std::int64_t min_interval_ms = 500;  // between two reports: at most twice a second
  std::int64_t max_wait_ms = 1000;     // a burst that never settles is still reported
  std::int64_t poll_ms = 5000;         // how often folders without a watch are looked at
};

class WorkspaceWatch {
 public:
  using Timing = WatchTiming;

  /// What the watch tells its owner, on the thread-default main context of the caller.
  struct Reports {
    std::function<void()> changed;     // something in the workspace changed (the root is there)
    std::function<void()> missing;     // the root is gone (told once until it is back)
    std::function<void()> incomplete;  // some folders could not be watched (told once)
  };

  /// Where the root is now: asked again whenever a folder on its path is deleted, moved or
  /// replaced (the user's Documents folder may have been made again, or named anew).
  using Locator = std::function<std::optional<std::string>()>;

  /// Adds an inotify watch as inotify_add_watch does; tests give one that fails as a full
  /// watch table does.
  using AddWatch = std::function<int(int fd, const char* path, std::uint32_t mask)>;

  /// Starts watching the root, every folder on its path (for the root or a folder above it
  /// coming, going or being replaced) and the folders of the tree that are watched; missing
  /// folders are picked up when they appear. Folders that cannot be watched (the system's
  /// limit of watches reached) are looked at every `poll_ms` instead.
  WorkspaceWatch(Locator locate, Reports reports, WatchTiming timing = WatchTiming(), AddWatch add_watch = {});
  WorkspaceWatch(std::string root, std::function<void()> changed, WatchTiming timing = WatchTiming());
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

  /// The root watched now.
  const std::string& root() const { return root_; }

  /// The folders of the tree watched now, relative to the root ("" for the root, ".." for its
  /// parent, which stands for every folder on the root's path).
  std::vector<std::string> watched() const;

  /// The folders that could not be watched and are looked at every `poll_ms`, relative to the
  /// root.
  std::vector<std::string> polled() const;

  /// Reads the events the kernel holds now, as the main loop does when they arrive. The kernel
  /// queues an event as its change is made, so every change made before is seen.
  void read_queued_events() { read_events(); }

  /// Whether a change has been seen whose report is still to come.
  bool report_pending() const { return timer_ != 0; }

 private:
  struct Folder {
    std::string relative;  // in the tree; empty for the root
    std::string path;      // an ancestor's absolute path (relative is then unused)
    std::string next;      // an ancestor's child on the way to the root
    bool ancestor = false;
  };
  struct Seen {  // a polled folder as last looked at
    bool exists = false;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
  };

  static gboolean on_readable(gint fd, GIOCondition condition, gpointer data);
  static gboolean on_timer(gpointer data);
  static gboolean on_poll(gpointer data);
  // Reads the events queued; those about `own` (a file relative to the root) are no change.
  void read_events(std::string_view own = {});
  bool add_missing_watches();
  void add_ancestor_watches();
  void rewatch_everything();
  void drop_watches_under(const std::string& relative);
  void drop_all_watches();
  void note_change();
  void arm_timer(std::int64_t delay_ms);
  void poll();
  Seen look_at(const std::string& relative) const;
  bool root_exists() const;

  Locator locate_;
  Reports reports_;
  Timing timing_;
  AddWatch add_watch_;
  std::string root_;
  int fd_ = -1;
  guint fd_source_ = 0;
  guint timer_ = 0;
  guint poll_source_ = 0;
  std::map<int, Folder> watches_;      // descriptor -> what it watches
  std::map<std::string, Seen> polled_;  // folders without a watch, by path relative to the root
  bool told_missing_ = false;
  bool told_incomplete_ = false;
  std::int64_t first_change_us_ = 0;  // of the changes not yet reported; 0 when none
  std::int64_t last_change_us_ = 0;
  std::int64_t last_report_us_ = 0;
};

}  // namespace mirovane
