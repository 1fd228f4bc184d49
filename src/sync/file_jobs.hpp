// The files adapter's jobs: which documents of "Documents" wait to be uploaded. The uploads
// themselves are the transfer room's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal/journal.hpp"
#include "sync/pass.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// Queues a "file_upload" job for every document of "Documents" that has none waiting and that
/// changed since its last sync as the journal has it: a new one (one put there from outside),
/// or an edit (uploaded with "If-Match" the ETag of its last sync). Links, our own temporary
/// files and documents whose failed upload the user set aside (while unchanged) are not
/// queued. `jobs` are the queue's jobs; the new ones are added to it. False when a job could
/// not be stored (the pass is stopped).
bool queue_changed_documents(Pass& pass, std::vector<SyncJob>& jobs);

/// The same outside a pass (the window, when the workspace changed): reads the queue and the
/// journal itself; returns how many it queued.
std::uint64_t queue_changed_documents(const std::string& root);

}  // namespace mirovane
