#include "desktop/workspace_watch.hpp"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "base/fs.hpp"
#include "workspace/folders.hpp"

namespace mirovane {
namespace {

// inotify rather than GFileMonitor: GLib's backend re-checks a watched folder that has gone
// missing on a timer, while here a folder's parent tells when it comes back; nothing runs
// while nothing changes.

// The root's parent, the root, then the watched folders of the tree: parents before children,
// so one pass re-adds a whole subtree that came back.
std::vector<std::string_view> watched_folders() {
  std::vector<std::string_view> out = {"..", ""};
  for (const TreeFolder& folder : kWorkspaceTree) {
    if (folder.has(kWatched)) out.push_back(folder.path);
  }
  return out;
}

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// The root's parent is watched for the root alone: its coming, going and being renamed.
constexpr std::uint32_t kParentMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

bool is_under(std::string_view path, std::string_view folder) {
  if (folder.empty()) return path != "..";
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

std::int64_t now_us() { return g_get_monotonic_time(); }

}  // namespace

WorkspaceWatch::WorkspaceWatch(std::string root, std::function<void()> changed, Timing timing)
    : root_(std::move(root)), changed_(std::move(changed)), timing_(timing) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  root_name_ = std::string(fs::file_name(root_));
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) return;  // no watching (the limit of instances reached): refresh stays manual
  fd_source_ = g_unix_fd_add(fd_, G_IO_IN, on_readable, this);
  add_missing_watches();
}

WorkspaceWatch::~WorkspaceWatch() {
  if (timer_ != 0) g_source_remove(timer_);
  if (fd_source_ != 0) g_source_remove(fd_source_);
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> WorkspaceWatch::watched() const {
  std::vector<std::string> out;
  for (const auto& [wd, relative] : watches_) out.push_back(relative);
  std::sort(out.begin(), out.end());
  return out;
}

bool WorkspaceWatch::add_missing_watches() {
  bool added = false;
  static const std::vector<std::string_view> kWatchedFolders = watched_folders();
  for (const std::string_view relative : kWatchedFolders) {
    const bool known = std::any_of(watches_.begin(), watches_.end(), [&](const auto& w) { return w.second == relative; });
    if (known) continue;
    const std::string path = relative == ".." ? fs::parent_of(root_) : relative.empty() ? root_ : fs::join(root_, relative);
    const int wd = inotify_add_watch(fd_, path.c_str(), relative == ".." ? kParentMask : kFolderMask);
    if (wd < 0) continue;  // missing or not a folder: its parent's events bring it back
    // One folder reached by two names (a link) keeps its first name.
    if (watches_.emplace(wd, std::string(relative)).second) added = true;
  }
  return added;
}

void WorkspaceWatch::drop_watches_under(const std::string& relative) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (is_under(it->second, relative)) {
      inotify_rm_watch(fd_, it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

gboolean WorkspaceWatch::on_readable(gint, GIOCondition, gpointer data) {
  static_cast<WorkspaceWatch*>(data)->read_events();
  return G_SOURCE_CONTINUE;
}

void WorkspaceWatch::read_events(std::string_view own) {
  // A file is replaced through a temporary sibling renamed over it.
  const auto slash = own.rfind('/');
  const std::string_view own_folder = slash == std::string_view::npos ? std::string_view() : own.substr(0, slash);
  const std::string_view own_name = own.substr(slash == std::string_view::npos ? 0 : slash + 1);
  const std::string own_temp = fs::temp_sibling_prefix(own_name);
  const auto is_own = [&](std::string_view folder, std::string_view name) {
    return !own_name.empty() && folder == own_folder && (name == own_name || name.starts_with(own_temp));
  };
  alignas(struct inotify_event) char buffer[16384];
  bool changed = false;
  bool rescan = false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {  // events were lost: take everything as changed
        changed = rescan = true;
        continue;
      }
      const auto found = watches_.find(event->wd);
      if (found == watches_.end()) continue;  // a watch already dropped
      const std::string relative = found->second;
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (relative == "..") {
        if (event->mask & IN_IGNORED) {
          watches_.erase(found);
          continue;
        }
        if (name != root_name_) continue;
        changed = true;
        // The root renamed away or deleted: watches below it no longer see its path.
        if (event->mask & (IN_MOVED_FROM | IN_DELETE)) drop_watches_under("");
        rescan = true;
        continue;
      }
      if (is_own(relative, name)) continue;
      changed = true;
      if (event->mask & IN_IGNORED) {
        watches_.erase(found);  // the folder was deleted; its parent tells when it is back
      } else if (event->mask & IN_MOVE_SELF) {
        drop_watches_under(relative);  // the watch followed the folder to another path
        rescan = true;
      } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        rescan = true;
      }
    }
  }
  // Folders that (re)appeared may already hold files: that is a change of its own.
  if (rescan && add_missing_watches()) changed = true;
  if (changed) note_change();
}

void WorkspaceWatch::covered_by_fresh_read() {
  // The kernel queues an event once its change is made, so every change already made is read
  // here (folders that appeared get their watches), and the coming read sees it.
  read_events();
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  first_change_us_ = 0;
}

void WorkspaceWatch::covered_by_own_write(std::string_view file) { read_events(file); }

void WorkspaceWatch::note_change() {
  const std::int64_t now = now_us();
  last_change_us_ = now;
  if (first_change_us_ == 0) first_change_us_ = now;
  if (timer_ == 0) arm_timer(timing_.settle_ms);
}

void WorkspaceWatch::arm_timer(std::int64_t delay_ms) {
  timer_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(delay_ms, 1)), on_timer, this);
}

gboolean WorkspaceWatch::on_timer(gpointer data) {
  auto* self = static_cast<WorkspaceWatch*>(data);
  self->timer_ = 0;
  const std::int64_t now = now_us();
  const std::int64_t settled_at = self->last_change_us_ + self->timing_.settle_ms * 1000;
  const std::int64_t forced_at = self->first_change_us_ + self->timing_.max_wait_ms * 1000;
  const std::int64_t allowed_at =
      self->last_report_us_ == 0 ? 0 : self->last_report_us_ + self->timing_.min_interval_ms * 1000;
  const std::int64_t due = std::max(std::min(settled_at, forced_at), allowed_at);
  if (now < due) {
    self->arm_timer((due - now + 999) / 1000);
    return G_SOURCE_REMOVE;
  }
  self->first_change_us_ = 0;
  self->last_report_us_ = now;
  self->changed_();
  return G_SOURCE_REMOVE;
}

}  // namespace mirovane
