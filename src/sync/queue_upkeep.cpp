#include "sync/queue_upkeep.hpp"

#include <algorithm>
#include <set>

#include "base/fs.hpp"
#include "journal/activity.hpp"
#include "journal/documents.hpp"
#include "journal/outgoing.hpp"
#include "sync/mail_jobs.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

// The count a name has among a stem's names ("Plan.eml" 1, "Plan 2.eml" 2); none when it is not
// one of that stem's names.
std::optional<std::uint64_t> count_for_stem(std::string_view name, std::string_view stem) {
  if (!name.ends_with(".eml")) return std::nullopt;
  name.remove_suffix(4);
  if (name == stem) return 1;
  if (!name.starts_with(stem) || name.size() < stem.size() + 2 || name[stem.size()] != ' ') return std::nullopt;
  const std::string_view digits = name.substr(stem.size() + 1);
  if (digits.size() > 18 || digits.front() == '0' ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  const std::uint64_t n = std::stoull(std::string(digits));
  return n >= 2 ? std::optional<std::uint64_t>(n) : std::nullopt;
}

std::uint64_t last_change(const SyncJob& job) {
  return std::max({job.changed_at, job.sent_at, job.uploaded_at, job.created_at});
}

}  // namespace

bool upgrade_first_form_jobs(Pass& pass, std::vector<SyncJob>& jobs) {
  const bool any = std::any_of(jobs.begin(), jobs.end(), [](const SyncJob& j) {
    return j.format < kJobFormat && (j.kind == kMailSendKind || j.kind == kFileUploadKind);
  });
  if (!any) return true;
  const auto names = queued_outbox_messages(pass.root);
  std::set<std::string> taken;
  for (const SyncJob& job : jobs) {
    if (job.kind == kMailSendKind && !job.message.empty()) taken.insert(job.message);
  }
  // Oldest first, as passes of that form paired them.
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
    SyncJob& job = *it;
    if (job.format >= kJobFormat || (job.kind != kMailSendKind && job.kind != kFileUploadKind)) continue;
    if (job.kind == kMailSendKind && job.message.empty() && !is_done(job.state) && job.title.starts_with("Send ")) {
      const std::string stem = job.title.substr(5);
      std::optional<std::string> best;
      std::uint64_t best_count = 0;
      for (const std::string& name : names) {
        if (taken.contains(name)) continue;
        const auto count = count_for_stem(name, stem);
        if (count && (!best || *count < best_count)) {
          best = name;
          best_count = *count;
        }
      }
      if (best) {
        taken.insert(*best);
        job.message = *best;
        job.message_file = message_identity(pass.root, *best);
        job.stage = JobStage::queued;
      }
    }
    job.format = kJobFormat;
    if (!store(pass, job)) return false;
  }
  return true;
}

bool rebuild_journal(Pass& pass, const std::vector<SyncJob>& jobs) {
  return record(pass, [&]() -> std::expected<void, std::string> {
    // Oldest first: a later upload of a document replaces what an earlier one recorded.
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
      const SyncJob& job = *it;
      // What was done stays in the activity once its job has left the queue.
      if (is_done(job.state)) {
        // Named as the passes name them: a message by its job's title, a document by its path.
        const bool mail = job.kind == kMailSendKind;
        ActivityEntry line{last_change(job), mail ? "mail" : "files", "out", mail ? "sent" : "uploaded",
                           mail ? job.title : job.document, job.id};
        if (job.result == JobResult::conflict_copy) {
          line.what = "conflict_copy";
          line.name = job.conflict_copy;
        }
        if (auto added = add_activity(*pass.journal, line); !added) return added;
      }
      if (job.kind == kFileUploadKind && job.state == JobState::uploaded && !job.document.empty()) {
        SyncedDocument d;
        d.path = job.document;
        d.remote_path = job.remote_name.empty() ? job.document : job.remote_name;
        d.etag = job.etag;
        d.size = job.uploaded_size;
        d.modified_ns = job.uploaded_modified_at * 1'000'000'000ull + job.uploaded_modified_ns;
        d.synced_at = job.uploaded_at;
        if (auto kept = record_synced_document(*pass.journal, d); !kept) return kept;
      } else if (job.kind == kMailSendKind && job.state == JobState::sent && !job.message_id.empty()) {
        if (auto kept = record_delivered_message(*pass.journal, {job.message_id, job.id, job.sent_copy, job.sent_at}); !kept) {
          return kept;
        }
      }
    }
    return {};
  });
}

bool remove_old_done_jobs(Pass& pass, std::vector<SyncJob>& jobs) {
  const std::uint64_t now = now_of(pass);
  const std::uint64_t limit = kDoneJobDays * 24 * 3600;
  for (auto it = jobs.begin(); it != jobs.end();) {
    if (!is_done(it->state) || now < limit || last_change(*it) > now - limit) {
      ++it;
      continue;
    }
    // A sent message's job goes only once its file has left the outbox: while the job is there,
    // no later pass takes that file for a message of its own.
    remove_filed_message(pass.root, *it);
    if (it->kind == kMailSendKind && it->message_file && message_identity(pass.root, it->message) == it->message_file) {
      ++it;
      continue;
    }
    if (auto removed = remove_sync_job_file(pass.root, it->id); !removed) {
      pass.report.stopped = "The sync state could not be stored: " + removed.error();
      return false;
    }
    it = jobs.erase(it);
  }
  return true;
}

}  // namespace mirovane
