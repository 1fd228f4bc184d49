/*
 * Locates the workspace root, checks it before files are handed to the desktop, and runs queued
 * work on GLib's threads. prepare_workspace calls whichever locator the context holds, so a fixed
 * root bypasses the environment lookup. SerialWorker has no lock: its queue and flag belong to the
 * thread that calls run, whose main context must keep running for answers to arrive, while the
 * pool thread touches just the current piece.
 */
#include "shell/commands/context.hpp"

#include <gio/gio.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "base/fs.hpp"
#include "workspace/location.hpp"

namespace mirovane {
namespace {

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    // The entry's strings point into buffer, so the path is copied out before buffer is destroyed.
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> locate_workspace_root() {
  const auto home = home_dir();
  if (!home) return std::unexpected(std::string(kNoDocumentsFolder));
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = fs::join(*home, ".config");
  }
  const auto text = fs::read_file(fs::join(config, "user-dirs.dirs"));
  if (!text) return std::unexpected(std::string(kNoDocumentsFolder));
  const auto documents = documents_dir_in_user_dirs(*text, *home);
  if (!documents) return std::unexpected(std::string(kNoDocumentsFolder));
  return workspace_root_in(*documents);
}

std::expected<std::string, std::string> prepare_workspace(CommandContext& context) {
  auto root = context.locate_root();
  if (!root) return root;
  if (auto made = ensure_workspace(*root); !made) return std::unexpected(std::move(made.error()));
  return root;
}

std::expected<void, std::string> check_desktop_root(const std::string& root) {
  auto real = fs::real_path(root);
  if (!real) return std::unexpected(std::move(real.error()));
  if (*real == "/") return std::unexpected(std::string("The workspace folder leads to the file-system root; files are not opened from there"));
  // Both paths are compared resolved, so a link that leads to the home folder is refused too.
  if (const auto home = home_dir()) {
    if (auto real_home = fs::real_path(*home); real_home && *real_home == *real) {
      return std::unexpected(std::string("The workspace folder leads to the home folder itself; files are not opened from there"));
    }
  }
  return {};
}

RootLocator fixed_root(std::string root) {
  return [root = std::move(root)]() -> std::expected<std::string, std::string> { return root; };
}

void SerialWorker::run(Work work, Done done) {
  queue_.emplace_back(std::move(work), std::move(done));
  if (!running_) start_next();
}

void SerialWorker::start_next() {
  if (queue_.empty()) return;
  running_ = true;
  struct Piece {
    SerialWorker* worker;
    Work work;
    Done done;
    std::optional<Answer> answer;
  };
  auto [work, done] = std::move(queue_.front());
  queue_.pop_front();
  auto* piece = new Piece{this, std::move(work), std::move(done), std::nullopt};
  GTask* task = g_task_new(nullptr, nullptr, [](GObject*, GAsyncResult* result, gpointer) {
    auto* piece = static_cast<Piece*>(g_task_get_task_data(G_TASK(result)));
    // A bare pointer: the worker must outlive the piece it is running.
    SerialWorker* worker = piece->worker;
    // Cleared before the answer so that done may call run again. With A waiting, a done that asks
    // for B makes the queue A, B and starts A at once; the check after done then sees the flag set
    // and doesn't start B alongside it.
    worker->running_ = false;
    // Answered before the next starts: what the answer asks for queues behind what waits.
    piece->done(std::move(*piece->answer));
    if (!worker->running_) worker->start_next();
  }, nullptr);
  // The task owns the piece and deletes it when finalized, after the callback has used it.
  g_task_set_task_data(task, piece, [](gpointer data) { delete static_cast<Piece*>(data); });
  g_task_run_in_thread(task, [](GTask* task, gpointer, gpointer data, GCancellable*) {
    auto* piece = static_cast<Piece*>(data);
    // Stored before the task returns, since that return is what schedules the callback that reads
    // it.
    piece->answer = piece->work();
    g_task_return_boolean(task, TRUE);
  });
  // GTask holds its own reference until the callback has run, so this one can go now.
  g_object_unref(task);
}

}  // namespace mirovane
