#include "shell/app/sync_schedule.hpp"

#include "base/clock.hpp"
#include "shell/app/page_events.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/file_jobs.hpp"
#include "sync/outcomes.hpp"
#include "sync/pass.hpp"

#include <algorithm>

namespace mirovane {

SyncSchedule::SyncSchedule(CommandContext& commands, WebKitWebView* view)
    : commands_(commands), view_(view), monitor_(g_network_monitor_get_default()) {
  online_ = g_network_monitor_get_network_available(monitor_);
  network_signal_ = glib::Signal(monitor_, "network-changed", G_CALLBACK(on_network_changed), this);
  commands_.sync.set_events({
      [this] {
        changed_.clear();
        tell_page(view_, page_event::kSyncStarted);
      },
      [this](const json::Value& job) {
        tell_page(view_, page_event::kSyncJob, json::compact(job));
        SyncJob changed = job_from_value(job);
        if (!changed.id.empty()) changed_.insert_or_assign(changed.id, std::move(changed));
      },
      [this](const PassReport& report) {
        tell_page(view_, page_event::kSyncFinished, json::compact(to_record(report)));
        std::vector<SyncJob> changed;
        changed.reserve(changed_.size());
        for (auto& [id, job] : changed_) changed.push_back(std::move(job));
        changed_.clear();
        if (notices_listener_) notices_listener_(pass_notices(changed, report));
        wait_for_next();
      },
  });
}

SyncSchedule::~SyncSchedule() {
  // Both the events and the timeout hold this object's address, so they are taken back before its
  // members go.
  commands_.sync.set_events({});
  if (timer_ != 0) g_source_remove(timer_);
}

bool SyncSchedule::configured(const std::string& root) const {
  const auto settings = read_delivery_settings(root);
  return settings && (settings->mail.has_value() || settings->files.has_value());
}

void SyncSchedule::workspace_changed() {
  const auto root = commands_.locate_root();
  if (!root) return;
  const auto settings = read_delivery_settings(*root);
  if (!settings || !settings->files) return;
  if (queue_changed_documents(*root) > 0 && online_) commands_.sync.start(false);
}

void SyncSchedule::after_command(std::string_view command) {
  if (command == "initialize_workspace") {
    run_or_wait(false);  // start-up: jobs due now go at once
  } else if (command == "queue_outbox_message" || command == "queue_draft" || command == "create_office_document" ||
             command == "restore_workspace_file" || command == "save_delivery_settings") {
    // New work (a message, a document, an item back from the Trash) or new settings: online,
    // what is due goes now.
    if (online_) run_or_wait(false);
  }
}

void SyncSchedule::on_network_changed(GNetworkMonitor*, gboolean available, gpointer data) {
  auto* self = static_cast<SyncSchedule*>(data);
  const bool back = available && !self->online_;
  self->online_ = available;
  // The connection is back: what waits to retry goes now.
  if (back) self->run_or_wait(true);
}

void SyncSchedule::run_or_wait(bool due_now) {
  const auto root = commands_.locate_root();
  if (!root || !configured(*root)) return;
  const auto due = next_due_at(*root);
  if (!due) return;
  // With a job due at 1060 and the clock at 1000, false leads to a 60 second timeout and true
  // starts a pass at once.
  if (due_now || *due <= unix_seconds_now()) {
    commands_.sync.start(due_now);
    return;
  }
  wait_for_next();
}

void SyncSchedule::wait_for_next() {
  if (timer_ != 0) {
    g_source_remove(timer_);
    timer_ = 0;
  }
  const auto root = commands_.locate_root();
  if (!root || !configured(*root)) return;
  const auto due = next_due_at(*root);
  const std::uint64_t now = unix_seconds_now();
  // Only later work is waited for here: what is due now was just tried by the pass that ended.
  if (!due || *due <= now) return;
  // No wait is longer than a job's longest: a time further off (a job file may say anything) is
  // looked at again then.
  const std::uint64_t wait = std::min<std::uint64_t>(*due - now, kMaxRetryAfterSeconds);
  timer_ = g_timeout_add_seconds(static_cast<guint>(wait), on_due, this);
}

gboolean SyncSchedule::on_due(gpointer data) {
  auto* self = static_cast<SyncSchedule*>(data);
  // Returning G_SOURCE_REMOVE ends this source, so its id is forgotten first; wait_for_next would
  // otherwise remove the source that is running. Offline with the job already due, no timeout is
  // armed and the return of the network starts the pass.
  self->timer_ = 0;
  if (self->online_) self->commands_.sync.start(false);
  else self->wait_for_next();
  return G_SOURCE_REMOVE;
}

}  // namespace mirovane
