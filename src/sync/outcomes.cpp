/*
 * Turns the end of an attempt into the job's new fields, a tally in the pass's report, and that
 * report's JSON form. The four makers fill an `Outcome` through one helper; stage, wait and flags
 * keep their defaults unless the caller sets them. `apply_outcome` changes the job in memory and
 * stores nothing, while `count_outcome` changes only the report. The two JSON functions must use
 * the same keys, since a key that is not found reads as zero or empty text.
 */
#include "sync/outcomes.hpp"

#include <algorithm>

namespace mirovane {
namespace {

Outcome of(Outcome::Kind kind, std::string detail, std::string library_text) {
  Outcome out;
  out.kind = kind;
  out.detail = std::move(detail);
  out.library_text = std::move(library_text);
  return out;
}

// The state that done work leaves its job in.
JobState done_state(const SyncJob& job) {
  return job.kind == kFileUploadKind ? JobState::uploaded : JobState::sent;
}

// A negative number, a fraction or a number in quotes gives 0, as a missing key does.
std::uint64_t count(const json::Value& value, const char* key) {
  const auto it = value.is_object() ? value.find(key) : value.end();
  return value.is_object() && it != value.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : 0;
}

std::string text(const json::Value& value, const char* key) {
  const auto it = value.is_object() ? value.find(key) : value.end();
  return value.is_object() && it != value.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Outcome done(std::string detail, JobResult result) {
  Outcome out = of(Outcome::Kind::done, std::move(detail), {});
  out.result = result;
  return out;
}

Outcome retry_later(std::string detail, std::string library_text) {
  return of(Outcome::Kind::retry_later, std::move(detail), std::move(library_text));
}

Outcome failed(FailureKind failure, std::string detail, std::string library_text) {
  Outcome out = of(Outcome::Kind::failed, std::move(detail), std::move(library_text));
  out.failure = failure;
  return out;
}

Outcome unconfirmed(std::string detail, std::string library_text) {
  return of(Outcome::Kind::unconfirmed, std::move(detail), std::move(library_text));
}

std::uint64_t retry_delay_seconds(std::uint64_t attempts) {
  // Attempt 3 gives 1 << 2 = 4 minutes, so 240 seconds; attempt 6 gives 32 minutes. From 7 on the
  // hour is taken without shifting, because a shift by 64 or more is undefined.
  const std::uint64_t minutes = attempts >= 7 ? 60 : std::min<std::uint64_t>(60, 1ull << (attempts == 0 ? 0 : attempts - 1));
  return minutes * 60;
}

void apply_outcome(SyncJob& job, const Outcome& outcome, std::uint64_t now) {
  job.format = kJobFormat;
  job.detail = outcome.detail;
  job.changed_at = now;
  if (outcome.stage != JobStage::none) job.stage = outcome.stage;
  // Cleared before the switch, so a job that failed earlier and is now retrying or done does not
  // keep the old failure.
  job.failure = FailureKind::none;
  job.failure_text = outcome.library_text;
  job.unknown_state.clear();
  switch (outcome.kind) {
    case Outcome::Kind::done:
      job.state = done_state(job);
      job.result = outcome.result;
      job.next_attempt_at = 0;
      job.failure_text.clear();
      break;
    case Outcome::Kind::retry_later: {
      job.state = JobState::retrying;
      if (outcome.again_now) {
        job.next_attempt_at = 0;
        break;
      }
      // Counted before the delay is worked out, so the first failed attempt waits one minute.
      job.attempts += 1;
      const std::uint64_t asked = std::min(outcome.retry_after.value_or(0), kMaxRetryAfterSeconds);
      // The longer wait wins. With `now` 1000 and the third attempt (240 seconds), a server asking
      // for 30 gives 1240; one asking for 7200 is cut to 3600 and gives 4600.
      job.next_attempt_at = now + std::max(retry_delay_seconds(job.attempts), asked);
      break;
    }
    case Outcome::Kind::failed:
      job.state = JobState::failed;
      // A failed job always carries a kind of failure: an outcome that names none is stored as
      // `server`.
      job.failure = outcome.failure == FailureKind::none ? FailureKind::server : outcome.failure;
      job.next_attempt_at = 0;
      break;
    case Outcome::Kind::unconfirmed:
      job.state = JobState::unconfirmed;
      // Zero does not make the job due here: `next_due_at` passes over unconfirmed jobs.
      job.next_attempt_at = 0;
      break;
  }
}

void count_outcome(PassReport& report, const SyncJob& job, const Outcome& outcome) {
  switch (outcome.kind) {
    case Outcome::Kind::done:
      if (job.kind == kFileUploadKind) {
        report.uploaded += 1;
        if (outcome.result == JobResult::conflict_copy) report.conflicts += 1;
        report.lines.push_back("uploaded " + job.title + (outcome.result == JobResult::conflict_copy ? ": " + outcome.detail : ""));
      } else {
        report.sent += 1;
        report.lines.push_back("sent " + job.title);
      }
      break;
    case Outcome::Kind::retry_later:
      report.retrying += 1;
      report.lines.push_back("retrying " + job.title + ": " + outcome.detail);
      break;
    case Outcome::Kind::failed:
      report.failed += 1;
      // Later failures leave the first text in place; they still add to the count and the lines.
      if (report.first_failure.empty()) report.first_failure = outcome.detail;
      report.lines.push_back("failed " + job.title + ": " + outcome.detail);
      break;
    case Outcome::Kind::unconfirmed:
      report.unconfirmed += 1;
      report.lines.push_back("unconfirmed " + job.title + ": " + outcome.detail);
      break;
  }
}

// `lines` is left out, so a report read back by `report_from_record` has none.
json::Record to_record(const PassReport& report) {
  json::Record out;
  out["sent"] = report.sent;
  out["uploaded"] = report.uploaded;
  out["failed"] = report.failed;
  out["retrying"] = report.retrying;
  out["unconfirmed"] = report.unconfirmed;
  out["conflicts"] = report.conflicts;
  out["firstFailure"] = report.first_failure;
  out["stopped"] = report.stopped;
  return out;
}

PassReport report_from_record(const json::Value& value) {
  PassReport report;
  report.sent = count(value, "sent");
  report.uploaded = count(value, "uploaded");
  report.failed = count(value, "failed");
  report.retrying = count(value, "retrying");
  report.unconfirmed = count(value, "unconfirmed");
  report.conflicts = count(value, "conflicts");
  report.first_failure = text(value, "firstFailure");
  report.stopped = text(value, "stopped");
  return report;
}

}  // namespace mirovane
