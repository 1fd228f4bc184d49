#include "sync/runner.hpp"

#include <gio/gio.h>

#include "base/executables.hpp"
#include "mirovane/settings.hpp"

namespace mirovane {
namespace {

std::uint64_t count(const json::Value& value, const char* key) {
  const auto it = value.find(key);
  return it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

}  // namespace

SyncRunner::CheckAnswer check_from_output(int exit_status, std::string_view out, std::string_view err) {
  if (exit_status != 0) {
    while (err.ends_with('\n')) err.remove_suffix(1);
    const auto line = err.rfind('\n');
    const std::string_view last = line == std::string_view::npos ? err : err.substr(line + 1);
    return std::unexpected(last.empty() ? std::string("The check ended without an answer") : std::string(last));
  }
  const auto value = json::parse(out);
  if (value && value->is_null()) return std::nullopt;
  if (value && value->is_string()) return value->get<std::string>();
  return std::unexpected(std::string("The check ended without an answer"));
}

PassReport report_from_output(std::string_view output) {
  PassReport report;
  const auto at = output.rfind("summary ");
  if (at == std::string_view::npos || (at != 0 && output[at - 1] != '\n')) return report;
  std::string_view line = output.substr(at + 8);
  line = line.substr(0, line.find('\n'));
  auto value = json::parse(line);
  if (!value || !value->is_object()) return report;
  report.sent = count(*value, "sent");
  report.uploaded = count(*value, "uploaded");
  report.failed = count(*value, "failed");
  report.retrying = count(*value, "retrying");
  report.unconfirmed = count(*value, "unconfirmed");
  if (const auto it = value->find("firstFailure"); it != value->end() && it->is_string()) {
    report.first_failure = it->get<std::string>();
  }
  return report;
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
  if (child_) {
    again_ = true;
    again_due_now_ = again_due_now_ || due_now;
    return;
  }
  if (program_.empty()) return;
  std::vector<const char*> argv = {program_.c_str(), "sync"};
  if (due_now) argv.push_back("--now");
  argv.push_back(nullptr);
  GError* raw = nullptr;
  child_ = glib::Object<GSubprocess>(g_subprocess_newv(argv.data(), G_SUBPROCESS_FLAGS_STDOUT_PIPE, &raw));
  const glib::Error error(raw);
  if (!child_) {
    PassReport report;
    report.failed = 0;
    report.first_failure = error ? error->message : "the sync could not start";
    if (events_.finished) events_.finished(report);
    return;
  }
  if (events_.started) events_.started();
  // The answer may come after the runner is gone: it checks first.
  auto* waiting = new std::pair<SyncRunner*, std::weak_ptr<int>>(this, alive_);
  g_subprocess_communicate_utf8_async(child_.get(), nullptr, cancellable_.get(), on_finished, waiting);
}

namespace {

// A check under way: whether its runner is still there, and where its answer goes.
struct Check {
  std::weak_ptr<int> alive;
  std::function<void(SyncRunner::CheckAnswer)> done;
};

}  // namespace

void SyncRunner::check(const std::string& part, std::function<void(CheckAnswer)> done) {
  if (program_.empty()) return done(std::unexpected(std::string("The check could not start")));
  const std::string args = json::compact(json::Value{{"part", part}});
  const char* argv[] = {program_.c_str(), "invoke", "check_delivery_settings", args.c_str(), nullptr};
  GError* raw = nullptr;
  const glib::Object<GSubprocess> child(
      g_subprocess_newv(argv, GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE), &raw));
  const glib::Error error(raw);
  if (!child) return done(std::unexpected("The check could not start: " + std::string(error->message)));
  g_subprocess_communicate_utf8_async(child.get(), nullptr, cancellable_.get(), on_checked,
                                      new Check{alive_, std::move(done)});
}

void SyncRunner::on_checked(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<Check> check(static_cast<Check*>(data));
  char* out = nullptr;
  char* err = nullptr;
  GError* raw = nullptr;
  const gboolean ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, &err, &raw);
  const glib::CharPtr output(out), errors(err);
  const glib::Error error(raw);
  if (check->alive.expired() || (!ok && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED))) return;
  if (!ok) return check->done(std::unexpected("The check could not finish: " + std::string(error->message)));
  GSubprocess* child = G_SUBPROCESS(source);
  const int status = g_subprocess_get_if_exited(child) ? g_subprocess_get_exit_status(child) : -1;
  check->done(check_from_output(status, output ? output.get() : "", errors ? errors.get() : ""));
}

void SyncRunner::on_finished(GObject* source, GAsyncResult* result, gpointer data) {
  char* out = nullptr;
  GError* raw = nullptr;
  const gboolean ok = g_subprocess_communicate_utf8_finish(G_SUBPROCESS(source), result, &out, nullptr, &raw);
  const glib::CharPtr output(out);
  const glib::Error error(raw);
  const std::unique_ptr<std::pair<SyncRunner*, std::weak_ptr<int>>> waiting(
      static_cast<std::pair<SyncRunner*, std::weak_ptr<int>>*>(data));
  if (waiting->second.expired()) return;
  if (!ok && error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  auto* self = waiting->first;
  self->child_.reset();
  const PassReport report = report_from_output(output ? std::string_view(output.get()) : std::string_view());
  if (self->events_.finished) self->events_.finished(report);
  if (self->again_) {
    self->again_ = false;
    const bool due_now = std::exchange(self->again_due_now_, false);
    self->start(due_now);
  }
}

}  // namespace mirovane
