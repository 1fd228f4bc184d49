#include "desktop/workspace_watch.hpp"

#include <glib-unix.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.hpp"
#include "workspace/folders.hpp"

namespace mirovane {
namespace {

// inotify rather than GFileMonitor: GLib's backend re-checks a watched folder that has gone
// missing on a timer, while here a folder's parent tells when it comes back; nothing runs
// while nothing changes.

// The root, then the watched folders of the tree: parents before children, so one pass
// re-adds a whole subtree that came back.
const std::vector<std::string_view>& tree_folders() {
  static const std::vector<std::string_view> folders = [] {
    std::vector<std::string_view> out = {""};
    for (const TreeFolder& folder : kWorkspaceTree) {
      if (folder.has(kWatched)) out.push_back(folder.path);
    }
    return out;
  }();
  return folders;
}

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder on the root's path is watched for its child on that path (and itself) coming,
// going, being renamed or replaced.
constexpr std::uint32_t kAncestorMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

bool is_under(std::string_view path, std::string_view folder) {
  if (folder.empty()) return true;
  return path == folder || (path.starts_with(folder) && path.size() > folder.size() && path[folder.size()] == '/');
}

// A watch that fails for want of room (the user's limit of watches, or of kernel memory), as
// opposed to a folder that is not there.
bool out_of_watches(int error) { return error == ENOSPC || error == ENOMEM; }

std::int64_t now_us() { return g_get_monotonic_time(); }

std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

WorkspaceWatch::WorkspaceWatch(Locator locate, Reports reports, Timing timing, AddWatch add_watch)
    : locate_(std::move(locate)), reports_(std::move(reports)), timing_(timing), add_watch_(std::move(add_watch)) {
  if (!add_watch_) {
    add_watch_ = [](int fd, const char* path, std::uint32_t mask) { return inotify_add_watch(fd, path, mask); };
  }
  if (auto located = locate_()) root_ = without_trailing_slashes(*located);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) fd_source_ = g_unix_fd_add(fd_, G_IO_IN, on_readable, this);
  add_missing_watches();
  // What could not be watched from the start is for the owner to ask (polled()): whoever it
  // tells may not be listening yet.
  told_incomplete_ = !polled_.empty();
}

WorkspaceWatch::WorkspaceWatch(std::string root, std::function<void()> changed, Timing timing)
    : WorkspaceWatch([root = std::move(root)] { return std::optional<std::string>(root); },
                     Reports{std::move(changed), {}, {}}, timing) {}

WorkspaceWatch::~WorkspaceWatch() {
  if (timer_ != 0) g_source_remove(timer_);
  if (poll_source_ != 0) g_source_remove(poll_source_);
  if (fd_source_ != 0) g_source_remove(fd_source_);
  if (fd_ >= 0) ::close(fd_);
}

std::vector<std::string> WorkspaceWatch::watched() const {
  std::vector<std::string> out;
  for (const auto& [wd, folder] : watches_) {
    const std::string name = folder.ancestor ? ".." : folder.relative;
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> WorkspaceWatch::polled() const {
  std::vector<std::string> out;
  for (const auto& [relative, seen] : polled_) out.push_back(relative);
  return out;
}

bool WorkspaceWatch::root_exists() const {
  struct stat st {};
  return !root_.empty() && ::stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void WorkspaceWatch::add_ancestor_watches() {
  if (root_.empty()) return;
  // From the top down: a folder that is missing has no children to watch.
  std::vector<std::pair<std::string, std::string>> chain;  // folder, its child on the path
  for (std::string path = root_; path != "/" && path != ".";) {
    std::string parent = fs::parent_of(path);
    chain.emplace_back(parent, std::string(fs::file_name(path)));
    path = std::move(parent);
  }
  std::reverse(chain.begin(), chain.end());
  for (const auto& [folder, next] : chain) {
    const bool known = std::any_of(watches_.begin(), watches_.end(),
                                   [&](const auto& w) { return w.second.ancestor && w.second.path == folder; });
    if (known) continue;
    const int wd = fd_ < 0 ? -1 : add_watch_(fd_, folder.c_str(), kAncestorMask);
    if (wd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) return;
      // No room: the root itself is looked at on a timer, for its coming and going.
      if (fd_ < 0 || out_of_watches(errno)) polled_.try_emplace("", look_at(""));
      continue;
    }
    watches_.emplace(wd, Folder{{}, folder, next, true});
  }
}

bool WorkspaceWatch::add_missing_watches() {
  add_ancestor_watches();
  bool added = false;
  if (root_.empty()) return false;
  for (const std::string_view relative : tree_folders()) {
    const bool known = std::any_of(watches_.begin(), watches_.end(),
                                   [&](const auto& w) { return !w.second.ancestor && w.second.relative == relative; });
    if (known) continue;
    const std::string path = relative.empty() ? root_ : fs::join(root_, relative);
    const int wd = fd_ < 0 ? -1 : add_watch_(fd_, path.c_str(), kFolderMask);
    if (wd < 0) {
      // Missing or not a folder: its parent's events bring it back. No room (or no inotify
      // at all): it is looked at on a timer instead.
      if (fd_ < 0 || out_of_watches(errno)) polled_.try_emplace(std::string(relative), look_at(std::string(relative)));
      continue;
    }
    polled_.erase(std::string(relative));
    // One folder reached by two names (a link) keeps its first name.
    if (watches_.emplace(wd, Folder{std::string(relative), {}, {}, false}).second) added = true;
  }
  if (!polled_.empty() && poll_source_ == 0) {
    poll_source_ = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(timing_.poll_ms, 1)), on_poll, this);
  }
  return added;
}

void WorkspaceWatch::drop_watches_under(const std::string& relative) {
  for (auto it = watches_.begin(); it != watches_.end();) {
    if (!it->second.ancestor && is_under(it->second.relative, relative)) {
      if (fd_ >= 0) inotify_rm_watch(fd_, it->first);
      it = watches_.erase(it);
    } else {
      ++it;
    }
  }
}

void WorkspaceWatch::drop_all_watches() {
  for (const auto& [wd, folder] : watches_) {
    if (fd_ >= 0) inotify_rm_watch(fd_, wd);
  }
  watches_.clear();
}

void WorkspaceWatch::rewatch_everything() {
  // The root's path may name another folder now (the Documents folder made again, or moved
  // and replaced): everything is watched afresh by path.
  if (auto located = locate_()) root_ = without_trailing_slashes(*located);
  drop_all_watches();
  polled_.clear();
  add_missing_watches();
}

gboolean WorkspaceWatch::on_readable(gint, GIOCondition, gpointer data) {
  static_cast<WorkspaceWatch*>(data)->read_events();
  return G_SOURCE_CONTINUE;
}

void WorkspaceWatch::read_events(std::string_view own) {
  if (fd_ < 0) return;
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
  bool path_changed = false;  // a folder on the root's path, or the root itself, came or went
  for (;;) {
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(at);
      at += sizeof(struct inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {  // events were lost: take everything as changed
        changed = path_changed = true;
        continue;
      }
      const auto found = watches_.find(event->wd);
      if (found == watches_.end()) continue;  // a watch already dropped
      const Folder folder = found->second;
      const std::string_view name = event->len > 0 ? std::string_view(event->name) : std::string_view();
      if (folder.ancestor) {
        if (event->mask & IN_IGNORED) watches_.erase(found);
        if (event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF) || name == folder.next) path_changed = true;
        continue;
      }
      if (folder.relative.empty() && (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF))) {
        path_changed = true;  // the root itself deleted or renamed
        continue;
      }
      if (is_own(folder.relative, name)) continue;
      changed = true;
      if (event->mask & IN_IGNORED) {
        watches_.erase(found);  // the folder was deleted; its parent tells when it is back
      } else if (event->mask & IN_MOVE_SELF) {
        drop_watches_under(folder.relative);  // the watch followed the folder to another path
        rescan = true;
      } else if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
        rescan = true;
      }
    }
  }
  if (path_changed) {
    rewatch_everything();
    changed = true;
  } else if (rescan && add_missing_watches()) {
    changed = true;  // folders that (re)appeared may already hold files
  }
  if (!polled_.empty() && !told_incomplete_) {
    told_incomplete_ = true;
    if (reports_.incomplete) reports_.incomplete();
  }
  if (changed) note_change();
}

WorkspaceWatch::Seen WorkspaceWatch::look_at(const std::string& relative) const {
  struct stat st {};
  const std::string path = relative.empty() ? root_ : fs::join(root_, relative);
  if (::stat(path.c_str(), &st) != 0) return Seen{};
  return Seen{true, st.st_ino, st.st_mtim, st.st_ctim};
}

gboolean WorkspaceWatch::on_poll(gpointer data) {
  static_cast<WorkspaceWatch*>(data)->poll();
  return G_SOURCE_CONTINUE;
}

void WorkspaceWatch::poll() {
  const auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  bool changed = false;
  for (auto& [relative, seen] : polled_) {
    const Seen now = look_at(relative);
    if (now.exists != seen.exists || now.inode != seen.inode || !same_time(now.modified, seen.modified) ||
        !same_time(now.changed, seen.changed)) {
      changed = true;
      seen = now;
    }
  }
  // Room for a watch may have come back meanwhile.
  if (add_missing_watches()) changed = true;
  if (polled_.empty() && poll_source_ != 0) {
    g_source_remove(poll_source_);
    poll_source_ = 0;
  }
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
  // A root that is gone is told once, and is not made again here: that is for the user to ask.
  if (!self->root_exists() && self->reports_.missing) {
    if (!self->told_missing_) {
      self->told_missing_ = true;
      self->reports_.missing();
    }
    return G_SOURCE_REMOVE;
  }
  self->told_missing_ = false;
  if (self->reports_.changed) self->reports_.changed();
  return G_SOURCE_REMOVE;
}

}  // namespace mirovane
