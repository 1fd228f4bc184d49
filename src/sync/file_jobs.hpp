// The files adapter's jobs: which documents of "Documents" wait to be uploaded. The uploads
// themselves are the transfer room's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sync/job_files.hpp"

namespace mirovane {

/// Queues a "file_upload" job for every document of "Documents" that has none yet (one put
/// there from outside) or that changed since its last upload (an edit: it is uploaded with
/// "If-Match" the ETag that upload recorded). Returns how many it queued.
std::uint64_t queue_changed_documents(const std::string& root);
/// The same, with the "file_upload" jobs already read (`read_job_files`).
std::uint64_t queue_changed_documents(const std::string& root, const std::vector<JobFile>& jobs);

/// The document an upload job is for: its title without "Upload ".
std::string uploaded_document(const JobFile& job);

}  // namespace mirovane
