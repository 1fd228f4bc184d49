/*
 * Lists, reads, saves, queues and takes back the .eml files of the Drafts and Outbox folders. A
 * path given by the caller goes through message_item, which resolves it and tells which of the two
 * folders holds the file. The state of an outbox message comes from the sync queue, matched by
 * file name and file identity, not from the message text. A move between the folders writes the
 * new copy before it removes the old one, so a failure in between leaves two copies rather than
 * none.
 */
#include "mail/mailbox.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "base/fs.hpp"
#include "base/sort.hpp"
#include "base/text.hpp"
#include "mail/message_file.hpp"
#include "mail/outbox.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/job_targets.hpp"
#include "workspace/workspace_item.hpp"

namespace mirovane {
namespace {

constexpr std::size_t kPreviewChars = 120;

// Takes the first line that still has text after trimming: the body "\n  Hi \nBye" gives "Hi". A
// body of blank lines gives an empty preview.
std::string preview_of(std::string_view body) {
  std::size_t start = 0;
  while (start < body.size()) {
    auto end = body.find('\n', start);
    if (end == std::string_view::npos) end = body.size();
    const std::string_view line = trim_white_space(body.substr(start, end - start));
    // Without a closing line feed, end is body.size(), so start passes it and the loop stops.
    start = end + 1;
    if (line.empty()) continue;
    std::string out;
    std::size_t chars = 0;
    // Counts code points, not bytes, so the cut does not split a character: a line of 200 two-byte
    // letters gives 120 of them, 240 bytes.
    for (std::size_t pos = 0; pos < line.size() && chars < kPreviewChars; ++chars) append_utf8(out, next_code_point(line, pos));
    return out;
  }
  return {};
}

void set_job(MailMessage& message, const SyncJob* job) {
  message.state = job != nullptr ? state_text(*job) : std::string("queued");
  message.job = job != nullptr ? job->id : std::string();
}

// The folder of the tree a message path lies in, with every link resolved: "Drafts", "Outbox",
// or a refusal.
std::expected<std::pair<WorkspaceItem, std::string>, std::string> message_item(const std::string& root,
                                                                              std::string_view path) {
  auto item = resolve_workspace_item(root, path, ItemUse::open);
  if (!item) return std::unexpected(std::move(item.error()));
  for (const char* mailbox : {"Drafts", "Outbox"}) {
    // The folder is resolved too, because item->path has its links resolved: if Mail/Drafts were
    // itself a link, the unresolved names would not compare equal. Comparing the direct parent
    // also refuses files in subfolders.
    auto folder = fs::real_path(fs::join(root, std::string("Mail/") + mailbox));
    if (folder && fs::parent_of(item->path) == *folder && item->path.ends_with(".eml")) {
      return std::pair{std::move(*item), std::string(mailbox)};
    }
  }
  return std::unexpected(item->name + " is not a message of Drafts or the Outbox");
}

}  // namespace

json::Record to_record(const MailMessage& m) {
  json::Record out;
  out["path"] = m.path;
  out["mailbox"] = m.mailbox;
  out["to"] = m.to;
  out["subject"] = m.subject;
  out["preview"] = m.preview;
  out["modified_at"] = m.modified_at;
  out["state"] = m.state;
  out["body"] = m.body;
  out["job"] = m.job;
  return out;
}

std::vector<MailMessage> list_mail_messages(const std::string& root) {
  std::vector<MailMessage> out;
  // The mail jobs by the outbox file they name: each file looks only at its own.
  std::unordered_map<std::string, std::vector<SyncJob>> jobs;
  for (auto& job : read_sync_queue(root)) {
    // The map entry is found before push_back moves the job, so job.message is still whole when it
    // serves as the key.
    if (job.kind == kMailSendKind) jobs[job.message].push_back(std::move(job));
  }
  // A named empty list lets the choice below yield a reference in both cases, without copying a
  // vector for each file.
  const std::vector<SyncJob> none;
  for (const char* mailbox : {"Drafts", "Outbox"}) {
    std::vector<MailMessage> box;
    const std::string folder = fs::join(root, std::string("Mail/") + mailbox);
    auto dir = fs::Dir::open(folder);
    if (!dir) continue;
    for (const auto& entry : dir->entries_lenient()) {
      // The suffix test comes first, so front() does not meet an empty name.
      if (!entry.name.ends_with(".eml") || entry.name.front() == '.') continue;
      auto st = dir->status(entry.name);
      auto text = dir->read(entry.name, 16u << 20);
      // A file that is not regular, or cannot be read or parsed, is left out and the listing goes
      // on, whereas read_mail_message returns the error.
      if (!st || !S_ISREG(st->st_mode) || !text) continue;
      auto parsed = parse_message_file(*text);
      if (!parsed) continue;
      MailMessage message;
      message.path = utf8_lossy(fs::join(folder, entry.name));
      message.mailbox = mailbox;
      message.to = parsed->to;
      message.subject = parsed->subject;
      message.preview = preview_of(parsed->body);
      // A time before 1970 becomes 0: cast to unsigned, -1 would be 18446744073709551615 and sort
      // as the newest message.
      message.modified_at = st->st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st->st_mtim.tv_sec);
      if (std::string_view(mailbox) == "Drafts") message.state = "draft";
      else {
        const auto named = jobs.find(entry.name);
        set_job(message, job_of_outbox_file(named != jobs.end() ? named->second : none, entry.name, identity_of(*st)));
      }
      box.push_back(std::move(message));
    }
    // Sorted before it joins the result, since one sort over both mailboxes would mix drafts with
    // queued messages.
    sort_newest_first(box, [](const MailMessage& m) { return m.modified_at; });
    std::move(box.begin(), box.end(), std::back_inserter(out));
  }
  return out;
}

std::expected<MailMessage, std::string> read_mail_message(const std::string& root, std::string_view path) {
  auto found = message_item(root, path);
  if (!found) return std::unexpected(std::move(found.error()));
  auto text = fs::read_text_file(found->first.path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = parse_message_file(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  MailMessage out;
  out.path = utf8_lossy(found->first.path);
  out.mailbox = found->second;
  out.to = parsed->to;
  out.subject = parsed->subject;
  out.preview = preview_of(parsed->body);
  out.body = parsed->body;
  struct stat st {};
  if (::fstat(found->first.descriptor.get(), &st) == 0) out.modified_at = static_cast<std::uint64_t>(std::max<time_t>(0, st.st_mtim.tv_sec));
  if (out.mailbox == "Drafts") out.state = "draft";
  else set_job(out, job_of_outbox_file(read_sync_queue(root), std::string(fs::file_name(found->first.path)), identity_of(st)));
  return out;
}

std::expected<MailMessage, std::string> save_draft(const std::string& root, std::string_view path,
                                                   const std::string& to, const std::string& subject,
                                                   const std::string& body) {
  const std::string text = draft_message_text(to, subject, body);
  std::string written;
  // An empty path makes a new file named after the subject. Otherwise the draft is replaced under
  // its present name, even when the subject has changed.
  if (path.empty()) {
    auto made = write_unique_file(fs::join(root, "Mail/Drafts"), safe_file_stem(subject, "Untitled message"), "eml", text);
    if (!made) return std::unexpected(std::move(made.error()));
    written = std::move(*made);
  } else {
    auto found = message_item(root, path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->second != "Drafts") return std::unexpected(found->first.name + " is not a draft");
    if (auto replaced = fs::write_file_replace(found->first.path, text); !replaced) return std::unexpected(replaced.error());
    written = found->first.path;
  }
  // Read back so that the caller gets what the file holds, such as header values with control
  // characters turned to spaces, along with its path and time.
  return read_mail_message(root, written);
}

std::expected<SyncJob, std::string> queue_draft(const std::string& root, std::string_view path, const std::string& to,
                                                const std::string& subject, const std::string& body) {
  std::string draft;
  // The path is checked before anything is queued, so a refused one changes nothing. The message
  // itself comes from the arguments; the text saved in the draft is not read.
  if (!path.empty()) {
    auto found = message_item(root, path);
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->second != "Drafts") return std::unexpected(found->first.name + " is not a draft");
    draft = found->first.path;
  }
  auto job = queue_outbox_message(root, to, subject, body);
  if (!job) return job;
  // The queued copy is durable before the draft goes: at worst the message is in both.
  if (!draft.empty()) {
    if (auto removed = fs::remove_file(draft); !removed) return std::unexpected(removed.error());
  }
  return job;
}

std::expected<MailMessage, std::string> unqueue_message(const std::string& root, std::string_view path) {
  auto found = message_item(root, path);
  if (!found) return std::unexpected(std::move(found.error()));
  if (found->second != "Outbox") return std::unexpected(found->first.name + " is not in the outbox");
  const std::string name(fs::file_name(found->first.path));
  struct stat st {};
  if (::fstat(found->first.descriptor.get(), &st) != 0) return std::unexpected(fs::os_error_text(errno));
  // Kept in a local because job is used until the end of the function and refers to an entry of
  // this list.
  const auto jobs = read_sync_queue(root);
  const SyncJob* job = job_of_outbox_file(jobs, name, identity_of(st));
  // Both refusals come before any write. A file without a job passes them and simply moves back to
  // Drafts.
  if (job && job->state == JobState::sending) return std::unexpected(found->first.name + " is being sent right now");
  if (job && job->state == JobState::sent) return std::unexpected(found->first.name + " has been sent");
  // Reading and parsing also come before the first change, so a file that fails here stays queued
  // with its job.
  auto text = fs::read_text_file(found->first.path);
  if (!text) return std::unexpected(std::move(text.error()));
  auto parsed = parse_message_file(*text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // The draft first, durable; then the job (nothing sends it any more); then the queued file.
  auto draft = save_draft(root, "", parsed->to, parsed->subject, parsed->body);
  if (!draft) return draft;
  if (job) {
    if (auto removed = remove_sync_job_file(root, job->id); !removed) return std::unexpected(removed.error());
  }
  if (auto removed = fs::remove_file(found->first.path); !removed) return std::unexpected(removed.error());
  return draft;
}

}  // namespace mirovane
