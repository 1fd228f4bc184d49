/*
 * Finds, checks, opens and removes the files that sync jobs name. A name is first tested as text;
 * opening and removing then work from the descriptor of the opened folder, so a path is not
 * resolved again from the root. The identity that message_identity reads is the kind
 * job_of_outbox_file compares with the jobs' records and remove_job_message asks for before it
 * unlinks. A file that is gone is an ordinary answer (nullopt or false), kept apart from errors,
 * which carry a text.
 */
#include "workspace/job_targets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace mirovane {
namespace {

JobFileFound open_in(const std::string& root, const char* folder, std::string_view relative) {
  if (!fs::is_plain_relative_path(relative)) return std::unexpected(std::string(kOutsideWorkspace));
  auto dir = fs::open_folder(fs::join(root, folder));
  if (!dir) return std::unexpected(std::move(dir.error()));
  int error_number = 0;
  auto found = fs::open_beneath(dir->get(), relative, &error_number);
  if (!found) {
    // ENOTDIR counts as absent too: for "a/b.odt" where "a" is a plain file, no such document can
    // exist.
    if (error_number == ENOENT || error_number == ENOTDIR) return std::nullopt;
    if (error_number == ELOOP) return std::unexpected(std::string(kOutsideWorkspace));
    return std::unexpected(std::move(found.error()));
  }
  // The type is tested before the open for reading, since opening a FIFO or a device can block or
  // have effects of its own.
  if (!S_ISREG(found->status.st_mode)) return std::unexpected(std::string(fs::file_name(relative)) + " is not a file");
  // Opened again from the checked descriptor: the same file, whatever its name leads to now.
  auto readable = fs::reopen(found->fd, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (!readable) return std::unexpected(std::move(readable.error()));
  return JobFileOpened{std::move(*readable), found->status};
}

}  // namespace

bool is_plain_file_name(std::string_view name) {
  return fs::is_plain_relative_path(name) && name.find('/') == std::string_view::npos;
}

JobFileFound open_job_message(const std::string& root, std::string_view name) {
  if (!is_plain_file_name(name)) return std::unexpected(std::string(kOutsideWorkspace));
  return open_in(root, kOutboxFolder, name);
}

JobFileFound open_job_document(const std::string& root, std::string_view path) {
  return open_in(root, kDocumentsFolder, path);
}

std::optional<FileIdentity> message_identity(const std::string& root, std::string_view name) {
  if (!is_plain_file_name(name)) return std::nullopt;
  struct stat st {};
  const std::string path = fs::join(fs::join(root, kOutboxFolder), name);
  // lstat looks at a link itself, so a link is not a regular file here and has no identity.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

const SyncJob* job_of_outbox_file(const std::vector<SyncJob>& jobs, std::string_view name,
                                  const std::optional<FileIdentity>& identity) {
  const SyncJob* pending = nullptr;
  for (const SyncJob& job : jobs) {  // newest first: the last pending one seen is the oldest
    if (job.kind != kMailSendKind || job.message != name) continue;
    // The first test matters: two empty optionals compare equal, so without it a job that recorded
    // no file would match an unknown identity. A match wins at once, even for a done job.
    if (identity && job.message_file == identity) return &job;
    if (!is_done(job.state)) pending = &job;
  }
  return pending;
}

std::expected<bool, std::string> remove_job_message(const std::string& root, std::string_view name,
                                                    const FileIdentity& identity) {
  if (!is_plain_file_name(name)) return std::unexpected(std::string(kOutsideWorkspace));
  auto dir = fs::open_folder(fs::join(root, kOutboxFolder));
  if (!dir) return std::unexpected(std::move(dir.error()));
  const std::string file(name);
  struct stat st {};
  if (::fstatat(dir->get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(fs::os_error_text(errno));
  }
  // Size and modification time belong to the identity, so a message edited in place is left alone
  // as well.
  if (!S_ISREG(st.st_mode) || identity_of(st) != identity) return false;
  if (::unlinkat(dir->get(), file.c_str(), 0) != 0) {
    if (errno == ENOENT) return false;
    return std::unexpected(fs::os_error_text(errno));
  }
  return true;
}

}  // namespace mirovane
