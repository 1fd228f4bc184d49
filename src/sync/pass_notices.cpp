/*
 * Sorts the jobs a pass changed into four lists (settings, mail, documents, conflicts) and makes
 * at most one notice from each list that is not empty. A list of one job gives a notice in that
 * job's own words, a longer one mostly a count that points to Sync. The settings notice instead
 * joins the distinct refusals. The report adds a last notice when the pass had to stop. Nothing is
 * kept between calls.
 */
#include "sync/pass_notices.hpp"

#include <algorithm>

namespace mirovane {
namespace {

std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return n == 1 ? std::string(one) : std::to_string(n) + " " + std::string(many);
}

// The name a job is about, as the Sync view lists it.
std::string named(const SyncJob& job) {
  // An upload without a document path falls through to its title.
  if (job.kind == kFileUploadKind && !job.document.empty()) return job.document;
  // The 5 is the length of "Send ", so "Send Plan" gives "Plan".
  if (job.title.starts_with("Send ")) return job.title.substr(5);
  return job.title;
}

// Expects at least one job: the callers test for an empty list first.
std::string one_or_count(const std::vector<const SyncJob*>& jobs, std::string_view many) {
  if (jobs.size() == 1) return "\u201C" + named(*jobs.front()) + "\u201D: " + jobs.front()->detail;
  return std::to_string(jobs.size()) + " " + std::string(many) + ". Open Sync to see why.";
}

}  // namespace

std::vector<PassNotice> pass_notices(std::span<const SyncJob> changed, const PassReport& report) {
  std::vector<const SyncJob*> settings, mail, documents, conflicts;
  for (const SyncJob& job : changed) {
    const bool mail_job = job.kind == kMailSendKind;
    // The order of the tests puts a job in one list at most. A message that failed because of the
    // settings is caught here, so it is not counted again under mail. A job that matches no test
    // makes no notice.
    if (job.state == JobState::failed && job.failure == FailureKind::settings) settings.push_back(&job);
    else if (mail_job && (job.state == JobState::failed || job.state == JobState::unconfirmed)) mail.push_back(&job);
    else if (!mail_job && job.state == JobState::failed) documents.push_back(&job);
    else if (job.state == JobState::uploaded && job.result == JobResult::conflict_copy) conflicts.push_back(&job);
  }
  std::vector<PassNotice> out;
  if (!settings.empty()) {
    // A server's refusal is the same for every job it stopped: each is said once.
    std::vector<std::string> said;
    for (const SyncJob* job : settings) {
      if (std::find(said.begin(), said.end(), job->detail) == said.end()) said.push_back(job->detail);
    }
    std::string body;
    for (const auto& line : said) body += (body.empty() ? "" : "\n") + line;
    out.push_back({"settings", "Check your delivery settings", body, "settings"});
  }
  if (!mail.empty()) {
    const auto failed = static_cast<std::size_t>(
        std::count_if(mail.begin(), mail.end(), [](const SyncJob* j) { return j->state == JobState::failed; }));
    // Three cases by what befell the messages: all failed, none failed (all are unconfirmed), or
    // some of each. With 3 messages of which 1 failed, the last case says "3 messages need you"
    // and "1 could not be sent, 2 may not have been". A mix needs at least two messages, so it has
    // no singular form.
    if (failed == mail.size()) {
      out.push_back({"mail", counted(failed, "A message could not be sent", "messages could not be sent"),
                     one_or_count(mail, "messages were refused"), "sync"});
    } else if (failed == 0) {
      out.push_back({"mail", counted(mail.size(), "A message may not have been sent", "messages may not have been sent"),
                     one_or_count(mail, "messages went without an answer"), "sync"});
    } else {
      out.push_back({"mail", std::to_string(mail.size()) + " messages need you",
                     std::to_string(failed) + " could not be sent, " + std::to_string(mail.size() - failed) +
                         " may not have been. Open Sync to see which.",
                     "sync"});
    }
  }
  if (!documents.empty()) {
    out.push_back({"documents", counted(documents.size(), "A document could not be uploaded", "documents could not be uploaded"),
                   one_or_count(documents, "documents were refused"), "sync"});
  }
  if (!conflicts.empty()) {
    const std::string body = conflicts.size() == 1
                                 ? conflicts.front()->detail
                                 : "Your storage had other versions of " + std::to_string(conflicts.size()) +
                                       " documents: yours went up beside them. Open Sync to see which.";
    out.push_back({"conflicts", counted(conflicts.size(), "A conflict copy was made", "conflict copies were made"), body, "sync"});
  }
  // This one comes from the report, not from a job, so it can appear with no job changed.
  if (!report.stopped.empty()) out.push_back({"stopped", "Syncing stopped", report.stopped, "sync"});
  return out;
}

}  // namespace mirovane
