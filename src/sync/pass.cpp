/*
 * Holds the steps passes share: taking the lock, storing a job, changing the journal and finding
 * the next due time. Failures to store a job or to get or write the journal put their reason in
 * `pass.report.stopped` and return false, so callers must check the result before going on.
 */
#include "sync/pass.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "base/clock.hpp"

namespace mirovane {
namespace {

constexpr char kNotStored[] = "The sync state could not be stored: ";

}  // namespace

// The lock lasts while the returned descriptor is open, so the caller must keep it. `LOCK_NB`
// makes a second pass fail at once instead of waiting, and `O_CLOEXEC` keeps the lock from passing
// to programs started by exec.
std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root) {
  const std::string lock_path = fs::join(root, "Metadata/sync.lock");
  fs::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) return std::unexpected(fs::os_error_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(std::string(kSyncRunning));
    return std::unexpected(fs::os_error_text(errno));
  }
  return lock;
}

std::uint64_t now_of(const Pass& pass) { return pass.clock ? pass.clock() : unix_seconds_now(); }

bool store(Pass& pass, const SyncJob& job) {
  if (auto written = write_sync_job(pass.root, job); !written) {
    pass.report.stopped = kNotStored + written.error();
    return false;
  }
  if (pass.tell) pass.tell(progress_message(job));
  return true;
}

// The job is written before it is counted or told, so neither the report nor the listener gets an
// ending that was not stored. `job` itself is already changed when the write fails.
bool finish(Pass& pass, SyncJob& job, const Outcome& outcome) {
  apply_outcome(job, outcome, now_of(pass));
  if (auto written = write_sync_job(pass.root, job); !written) {
    pass.report.stopped = kNotStored + written.error();
    return false;
  }
  count_outcome(pass.report, job, outcome);
  if (pass.tell) pass.tell(job_message(job));
  return true;
}

bool requeue(Pass& pass, SyncJob& job, const Outcome& outcome) {
  apply_outcome(job, outcome, now_of(pass));
  return store(pass, job);
}

bool journal_ready(Pass& pass) {
  if (pass.journal != nullptr) return true;
  if (pass.journal_failed) return false;
  // Set before the opener runs, so a failed opening is not tried again.
  pass.journal_failed = true;  // until it is had
  if (!pass.open_journal) {
    pass.report.stopped = "The sync journal is not open";
    return false;
  }
  if (!pass.open_journal(pass) || pass.journal == nullptr) {
    if (pass.report.stopped.empty()) pass.report.stopped = "The sync journal is not open";
    // An opener may set the pointer and still return false; left set, it would pass the first test
    // of the next call.
    pass.journal = nullptr;
    return false;
  }
  pass.journal_failed = false;
  return true;
}

bool record(Pass& pass, const std::function<std::expected<void, std::string>()>& change) {
  if (!journal_ready(pass)) return false;
  if (auto recorded = pass.journal->transaction(change); !recorded) {
    pass.report.stopped = "The sync journal could not be written: " + recorded.error();
    return false;
  }
  return true;
}

std::optional<std::uint64_t> next_due_at(const std::string& root) {
  std::optional<std::uint64_t> earliest;
  for (const auto& job : read_sync_queue(root)) {
    if (job.kind != kMailSendKind && job.kind != kFileUploadKind) continue;
    std::optional<std::uint64_t> due;
    // Zero comes before any real time: a queued job beside one retrying at 5000 gives 0.
    if (job.state == JobState::queued) due = 0;
    else if (job.state == JobState::retrying) due = job.next_attempt_at;
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

}  // namespace mirovane
