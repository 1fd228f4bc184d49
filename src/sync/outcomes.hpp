// How a piece of work ends and what that does to its job: one record of the outcome and one
// function that applies it, for every kind of work (mail, files, and the kinds to come); and the
// pass's report of the outcomes it applied.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// How one attempt at a job ended.
struct Outcome {
  enum class Kind {
    done,         // the work is done (`result` says whether with a conflict copy)
    retry_later,  // nothing was lost and it may work later: tried again when due
    failed,       // refused for good, or the user must act first (`failure` says who)
    unconfirmed,  // handed over without an answer: it may have been done
  };
  Kind kind = Kind::failed;
  std::string detail;        // what happened, in the words the job shows
  std::string library_text;  // the library's or the server's own words, when they add to it
  FailureKind failure = FailureKind::none;
  JobResult result = JobResult::done;
  JobStage stage = JobStage::none;           // where the work was when it ended; none: as it was
  std::optional<std::uint64_t> retry_after;  // seconds the server asked to wait
  bool again_now = false;  // nothing of the attempt was done: due again at once, no attempt counted
  // The server could not be reached, or refused the credentials: the other jobs for it would
  // fare the same, so they end the same way without trying.
  bool stops_the_rest = false;
};

/// Outcomes by their kind, for the table of answers and the passes.
Outcome done(std::string detail, JobResult result = JobResult::done);
Outcome retry_later(std::string detail, std::string library_text = {});
Outcome failed(FailureKind failure, std::string detail, std::string library_text = {});
Outcome unconfirmed(std::string detail, std::string library_text = {});

/// The longest wait a server's Retry-After is taken for: a longer one waits this long.
inline constexpr std::uint64_t kMaxRetryAfterSeconds = 3600;

/// How long a job waits after its n-th failed attempt: 1, 2, 4 ... minutes, at most an hour.
std::uint64_t retry_delay_seconds(std::uint64_t attempts);

/// The effect of an outcome on its job, at `now`: the state (sent or uploaded for done work,
/// by the job's kind), the words, the failure and its library text, the stage, the attempts and
/// the next attempt (the back-off, or the server's Retry-After up to its bound), the time of
/// the change.
void apply_outcome(SyncJob& job, const Outcome& outcome, std::uint64_t now);

/// What a pass did: counts of the jobs it tried by how they ended, the first failure in words,
/// a line per job ("sent Send Plan", "failed Send Plan: ..."), and, when it had to stop before
/// the end (a job's state could not be stored), why.
struct PassReport {
  std::uint64_t sent = 0;
  std::uint64_t uploaded = 0;
  std::uint64_t failed = 0;
  std::uint64_t retrying = 0;
  std::uint64_t unconfirmed = 0;
  std::uint64_t conflicts = 0;  // of the uploaded, those that ended as a conflict copy
  std::string first_failure;
  std::string stopped;
  std::vector<std::string> lines;

  /// True when nothing it tried is left failed, retrying or unconfirmed, and it was not stopped.
  bool clean() const { return failed == 0 && retrying == 0 && unconfirmed == 0 && stopped.empty(); }
};

/// Counts the job's outcome (already applied to it) in the report.
void count_outcome(PassReport& report, const SyncJob& job, const Outcome& outcome);

/// {"sent":..,"uploaded":..,"failed":..,"retrying":..,"unconfirmed":..,"conflicts":..,
///  "firstFailure":"..","stopped":".."}.
json::Record to_record(const PassReport& report);

/// The report from that record; what is missing or of another type counts as none.
PassReport report_from_record(const json::Value& value);

}  // namespace mirovane
