// What a pass does to the queue besides its work: job files of the first form written again in
// this one (before it), a new journal filled from the jobs (before the journal's first use), and
// jobs done long ago let go (after it).
#pragma once

#include <cstdint>
#include <vector>

#include "sync/pass.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// How long a done job stays in "SyncQueue"; its line stays in the journal's activity.
inline constexpr std::uint64_t kDoneJobDays = 30;

/// Writes every mail and upload job of the first form again in this one, once. A message job
/// of that form that no pass had paired with its file yet (its file named only by its title's
/// stem, "Send Plan" for "Plan.eml", "Plan 2.eml"...) is paired here, the oldest job with the
/// oldest free file, as passes of that form did; this is the only place a title is read for
/// what it names. False when a job could not be stored (the pass is stopped).
bool upgrade_first_form_jobs(Pass& pass, std::vector<SyncJob>& jobs);

/// Fills a journal that was just made (the first pass, or one set aside) from the jobs: each
/// document's last upload, each message's delivery, and a line of activity for each job done.
/// False when it could not be written.
bool rebuild_journal(Pass& pass, const std::vector<SyncJob>& jobs);

/// Removes the files of jobs done more than kDoneJobDays ago (by their last change) from the
/// queue and from `jobs`. False when one could not be removed (the pass is stopped).
bool remove_old_done_jobs(Pass& pass, std::vector<SyncJob>& jobs);

}  // namespace mirovane
