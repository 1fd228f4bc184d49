/*
 * Starts the program as a child process for a sync pass or a settings check, and turns the message
 * lines it prints into events or an answer. A pass goes from start to read_next, which asks for
 * one line at a time until the output ends, and then to ended, which waits for the exit and
 * reports. GLib calls back later from the main context, when the runner may be gone, so each pass
 * and check carries a weak pointer to alive_ and tests it first. One pass runs at a time, while
 * checks do not look at running_.
 */
#include "sync/runner.hpp"

#include <gio/gio.h>

#include "base/executables.hpp"
#include "mirovane/settings.hpp"

namespace mirovane {
namespace {

// A check under way: whether its runner is still there, and where its answer goes.
struct Check {
  std::weak_ptr<int> alive;
  std::function<void(SyncRunner::CheckAnswer)> done;
};

}  // namespace

// A pass under way: its child, the lines of its output, what it has reported.
struct SyncRunner::Pass {
  // A plain pointer that does not keep the runner alive: use it only after `alive` was found
  // unexpired.
  SyncRunner* runner;
  std::weak_ptr<int> alive;
  glib::Object<GSubprocess> child;
  glib::Object<GDataInputStream> lines;
  std::optional<PassReport> report;
};

// Lines that are no message, or not a reply, are passed over, and the last reply counts if there
// are several.
SyncRunner::CheckAnswer check_from_messages(std::string_view output) {
  std::optional<PassMessage> reply;
  std::size_t start = 0;
  while (start < output.size()) {
    auto end = output.find('\n', start);
    // A last line without a newline is read too: in "a\nb" the second search finds nothing, end
    // becomes 3, start becomes 4 and the loop ends.
    if (end == std::string_view::npos) end = output.size();
    auto message = read_message_line(output.substr(start, end - start));
    if (message && message->type == PassMessage::Type::reply) reply = std::move(*message);
    start = end + 1;
  }
  if (!reply) return std::unexpected(std::string("The check ended without an answer"));
  if (!reply->ok) return std::unexpected(std::move(reply->error));
  // Null is the good answer, that nothing is wrong. A string is a failure the check found, which
  // is still an answer and not an error of the check.
  if (reply->ok->is_null()) return std::nullopt;
  if (reply->ok->is_string()) return reply->ok->get<std::string>();
  return std::unexpected(std::string("The check ended without an answer"));
}

// The command line's executable, beside the window's (and beside itself) in the build folder
// and in the installation.
SyncRunner::SyncRunner()
    : program_(executables::beside_own(settings::kCommandLineExecutable)), cancellable_(g_cancellable_new()) {}

SyncRunner::~SyncRunner() {
  // A pass under way goes on by itself; only its answer is not waited for.
  g_cancellable_cancel(cancellable_.get());
}

void SyncRunner::start(bool due_now) {
  // However many starts come during a pass, one more pass follows it. It is a due-now pass if at
  // least one of them asked for that.
  if (running_) {
    again_ = true;
    again_due_now_ = again_due_now_ || due_now;
    return;
  }
  if (program_.empty()) return;
  std::vector<const char*> argv = {program_.c_str(), "sync", "--messages"};
  if (due_now) argv.push_back("--now");
  argv.push_back(nullptr);
  GError* raw = nullptr;
  glib::Object<GSubprocess> child(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &raw));
  const glib::Error error(raw);
  if (!child) {
    // No child, so `started` is not sent and running_ stays false; the listener gets `finished`
    // alone.
    PassReport report;
    report.stopped = "The sync could not start: " + std::string(error ? error->message : "no process");
    if (events_.finished) events_.finished(report);
    return;
  }
  running_ = true;
  if (events_.started) events_.started();
  auto pass = std::make_shared<Pass>();
  pass->runner = this;
  pass->alive = alive_;
  // The pipe is taken from the child before the next line moves the child away.
  pass->lines = glib::Object<GDataInputStream>(g_data_input_stream_new(g_subprocess_get_stdout_pipe(child.get())));
  pass->child = std::move(child);
  read_next(std::move(pass));
}

void SyncRunner::read_next(std::shared_ptr<Pass> pass) {
  // The answer may come after the runner is gone: it checks first.
  auto* held = new std::shared_ptr<Pass>(std::move(pass));
  g_data_input_stream_read_line_async(
      (*held)->lines.get(), G_PRIORITY_DEFAULT, cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        // Takes back the pointer that was allocated for this call, so it is freed on every return
        // below.
        std::unique_ptr<std::shared_ptr<Pass>> owned(static_cast<std::shared_ptr<Pass>*>(data));
        std::shared_ptr<Pass> pass = std::move(*owned);
        gsize length = 0;
        GError* raw = nullptr;
        const glib::CharPtr line(g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, &raw));
        const glib::Error error(raw);
        // This has to stay ahead of any use of pass->runner, which dangles once the runner is
        // destroyed.
        if (pass->alive.expired() || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        SyncRunner* self = pass->runner;
        // No line means the output ended or could not be read; either way the child's exit is
        // waited for next.
        if (!line) return self->ended(std::move(pass));
        if (auto message = read_message_line(std::string_view(line.get(), length))) {
          if (message->type == PassMessage::Type::job && self->events_.job_changed) self->events_.job_changed(message->job);
          // Kept until the exit, so that `finished` comes after the child has ended.
          if (message->type == PassMessage::Type::summary) pass->report = message->report;
        }
        self->read_next(std::move(pass));
      },
      held);
}

void SyncRunner::ended(std::shared_ptr<Pass> pass) {
  auto* held = new std::shared_ptr<Pass>(std::move(pass));
  g_subprocess_wait_async(
      (*held)->child.get(), cancellable_.get(),
      [](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<std::shared_ptr<Pass>> owned(static_cast<std::shared_ptr<Pass>*>(data));
        std::shared_ptr<Pass> pass = std::move(*owned);
        if (pass->alive.expired()) return;
        SyncRunner* self = pass->runner;
        // Cleared before the event, so a listener sees the runner idle and may call start from it.
        self->running_ = false;
        PassReport report;
        // A report that was read counts, whatever the exit status.
        if (pass->report) {
          report = *pass->report;
        } else if (g_subprocess_get_if_exited(pass->child.get()) && g_subprocess_get_exit_status(pass->child.get()) == 0) {
          // Another pass was at work: this one did nothing, which is no failure.
        } else {
          report.stopped = "The sync ended without a report";
        }
        if (self->events_.finished) self->events_.finished(report);
        if (self->again_) {
          // Both flags are cleared before the new pass begins, so a start asked for during it is
          // counted afresh.
          self->again_ = false;
          self->start(std::exchange(self->again_due_now_, false));
        }
      },
      held);
}

void SyncRunner::check(const json::Value& args, std::function<void(CheckAnswer)> done) {
  // When the check cannot be started, `done` is called before this method returns; otherwise it is
  // called later from the main context.
  if (program_.empty()) return done(std::unexpected(std::string("The check could not start")));
  const char* argv[] = {program_.c_str(), "invoke", "--messages", "check_delivery_settings", "-", nullptr};
  GError* raw = nullptr;
  const glib::Object<GSubprocess> child(
      g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &raw));
  const glib::Error error(raw);
  if (!child) return done(std::unexpected("The check could not start: " + std::string(error->message)));
  const std::string input = json::compact(args);
  g_subprocess_communicate_utf8_async(
      child.get(), input.c_str(), cancellable_.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Check> check(static_cast<Check*>(data));
        char* out = nullptr;
        GError* raw = nullptr;
        const gboolean ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &raw);
        const glib::CharPtr output(out);
        const glib::Error error(raw);
        // A cancelled check ends silently: `done` is not called, as whoever waited may be gone
        // with the runner.
        if (check->alive.expired() || (!ok && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))) return;
        if (!ok) return check->done(std::unexpected("The check could not finish: " + std::string(error->message)));
        check->done(check_from_messages(output ? output.get() : ""));
      },
      new Check{alive_, std::move(done)});
}

}  // namespace mirovane
