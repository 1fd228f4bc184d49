// The files a job names, found only where they belong: a message is one plain file name in
// "Mail/Outbox", a document one relative path in "Documents". Every check runs on the
// descriptor that is then read, moved or removed: no link is followed, nothing outside is reached.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// What a job that names something outside its folder (a path that climbs, an absolute one, a
/// link) is told; nothing is read, moved, deleted or sent for it.
inline constexpr char kOutsideWorkspace[] = "This job names a file outside the workspace";

/// The folders the jobs' files are in, relative to the root.
inline constexpr char kOutboxFolder[] = "Mail/Outbox";
inline constexpr char kDocumentsFolder[] = "Documents";

/// A plain file name: not empty, "." or "..", without "/" or NUL.
bool is_plain_file_name(std::string_view name);

/// A file a job names, opened to be read.
struct JobFileOpened {
  fs::Fd fd;  // open for reading
  struct stat status {};
};

/// How a job's file was found: opened, not there (no file of that name), or refused.
/// The refusal's text is kOutsideWorkspace for a name that breaks the rule or leads through a
/// link, "{name} is not a file" for a folder, FIFO or device, or the file system's text.
using JobFileFound = std::expected<std::optional<JobFileOpened>, std::string>;

/// Opens the message `name` of "Mail/Outbox" to read it.
JobFileFound open_job_message(const std::string& root, std::string_view name);

/// Opens the document `path` (relative to "Documents") to read it.
JobFileFound open_job_document(const std::string& root, std::string_view path);

/// The identity of the message `name` in "Mail/Outbox" now, without reading it; none when it
/// is not there or breaks the rule.
std::optional<FileIdentity> message_identity(const std::string& root, std::string_view name);

/// The job among `jobs` (newest first, as read) that the outbox file `name` belongs to now,
/// given the file's identity: the job that recorded this very file, else the oldest job not done
/// yet that names it. A job done with another file of that name (sent, and a new message given
/// its name later) never claims it. None when no job does.
const SyncJob* job_of_outbox_file(const std::vector<SyncJob>& jobs, std::string_view name,
                                  const std::optional<FileIdentity>& identity);

/// Removes the message `name` of "Mail/Outbox" when it is still the file `identity` names:
/// true when removed, false when it is gone or is another file now (left alone).
std::expected<bool, std::string> remove_job_message(const std::string& root, std::string_view name,
                                                    const FileIdentity& identity);

}  // namespace mirovane
