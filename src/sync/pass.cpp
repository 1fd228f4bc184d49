#include "sync/pass.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "account/cloud_session.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "mail/message_file.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/job_files.hpp"
#include "sync/outgoing_message.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {
namespace {

constexpr char kOutbox[] = "Mail/Outbox";
constexpr char kSent[] = "Mail/Sent";
constexpr char kQueuedDetail[] = "Queued in the offline outbox for delivery through your mail server.";

// The stem a name counts under for the given stem, and its count; none when it is not one of
// that stem's names.
std::optional<std::uint64_t> count_for_stem(std::string_view name, std::string_view stem) {
  if (!name.ends_with(".eml")) return std::nullopt;
  name.remove_suffix(4);
  if (name == stem) return 1;
  if (!name.starts_with(stem) || name.size() < stem.size() + 2 || name[stem.size()] != ' ') return std::nullopt;
  const std::string_view digits = name.substr(stem.size() + 1);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }) || digits.front() == '0') {
    return std::nullopt;
  }
  const std::uint64_t n = std::stoull(std::string(digits));
  return n >= 2 ? std::optional<std::uint64_t>(n) : std::nullopt;
}

std::vector<std::string> queued_outbox_names(const std::string& root) {
  std::vector<std::string> out;
  auto dir = fs::Dir::open(fs::join(root, kOutbox));
  if (!dir) return out;
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".eml") || fs::is_temp_name(entry.name) || entry.name.front() == '.') continue;
    auto text = dir->read(entry.name, 64u << 20);
    if (!text) continue;
    auto message = parse_message_file(*text);
    if (message && message->marker == "queued") out.push_back(entry.name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::string job_stem(const JobFile& job) {
  const std::string title = job.text("title");
  return title.starts_with("Send ") ? title.substr(5) : title;
}

// The session's first mail account address, read from the stored session (no token needed).
std::string session_sender(const std::string& root) {
  auto text = fs::read_text_file(fs::join(root, kCloudSessionFile));
  if (!text) return {};
  auto stored = parse_session_file(*text);
  if (!stored) return {};
  const auto& accounts = stored->session.mailAccounts;
  if (!accounts.is_array() || accounts.empty() || !accounts[0].is_object()) return {};
  const auto address = accounts[0].find("address");
  return address != accounts[0].end() && address->is_string() ? address->get<std::string>() : std::string();
}

// A copy in "Mail/Sent" holding this Message-ID, already written by an earlier pass that was
// stopped before it could record it.
std::optional<std::string> sent_copy_with(const std::string& root, const std::string& message_id) {
  auto dir = fs::Dir::open(fs::join(root, kSent));
  if (!dir || message_id.empty()) return std::nullopt;
  const std::string header = "<" + message_id + ">";  // in its Message-Id header
  for (const auto& entry : dir->entries_lenient()) {
    if (!entry.name.ends_with(".eml") || fs::is_temp_name(entry.name)) continue;
    auto text = dir->read(entry.name, 64u << 20);
    if (text && text->find(header) != std::string::npos) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

std::string outbox_message_path(const std::string& root, const JobFile& job) {
  return fs::join(fs::join(root, kOutbox), job.text("message"));
}

std::string mail_sender(const std::string& root, const std::optional<MailServer>& mail) {
  return mail && !mail->from.empty() ? mail->from : session_sender(root);
}

std::optional<std::string> rebuilt_message(const std::string& root, const JobFile& job, const std::string& sender) {
  auto text = fs::read_text_file(outbox_message_path(root, job));
  if (!text || sender.empty()) return std::nullopt;
  auto stored = parse_message_file(*text);
  if (!stored) return std::nullopt;
  auto built = build_outgoing_message(*stored, sender, job.text("message_id"), job.number("created_at"));
  if (!built) return std::nullopt;
  return std::move(built->bytes);
}

json::Value outbox_file_identity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return nullptr;
  return json::Value{{"inode", static_cast<std::uint64_t>(st.st_ino)},
                     {"size", static_cast<std::uint64_t>(st.st_size)},
                     {"modified_ns", static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000ull +
                                         static_cast<std::uint64_t>(st.st_mtim.tv_nsec)}};
}

std::expected<void, std::string> remove_sent_message(const std::string& path, const JobFile& job) {
  if (!fs::exists(path)) return {};
  const auto recorded = job.value.find("message_file");
  if (recorded == job.value.end() || *recorded != outbox_file_identity(path)) return {};
  return fs::remove_file(path);
}

std::expected<void, std::string> file_sent_message(const std::string& root, JobFile& job, const std::string* bytes,
                                                   std::uint64_t now, bool resuming) {
  const std::string name = job.text("message");
  const std::string outbox_path = outbox_message_path(root, job);
  if (job.text("sent_copy").empty()) {
    std::string copy;
    if (auto earlier = resuming ? sent_copy_with(root, job.text("message_id")) : std::nullopt) {
      copy = *earlier;
    } else if (bytes != nullptr) {
      auto written = write_unique_file(fs::join(root, kSent), job_stem(job), "eml", *bytes);
      if (!written) return std::unexpected(written.error());
      copy = std::string(fs::file_name(*written));
    }
    if (!copy.empty()) job.set("sent_copy", copy);
  }
  if (job.value.find("message_file") == job.value.end() && !name.empty()) job.set("message_file", outbox_file_identity(outbox_path));
  job.set_state(job_state::kSent, "Sent through your mail server.");
  job.set("stage", "filed");
  job.set("sent_at", now);
  if (auto written = write_job_file(job); !written) return written;
  if (name.empty()) return {};
  return remove_sent_message(outbox_path, job);
}

void pair_jobs_with_messages(const std::string& root, std::vector<JobFile>& jobs) {
  const auto names = queued_outbox_names(root);
  std::vector<bool> taken(names.size(), false);
  for (const auto& job : jobs) {
    const std::string message = job.text("message");
    if (message.empty()) continue;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == message) taken[i] = true;
    }
  }
  for (auto& job : jobs) {
    if (!job.text("message").empty() || job_state::done(job.text("state"))) continue;
    // The oldest job of a stem takes the oldest free file of that stem.
    const std::string stem = job_stem(job);
    std::optional<std::size_t> best;
    std::uint64_t best_count = 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (taken[i]) continue;
      const auto count = count_for_stem(names[i], stem);
      if (count && (!best || *count < best_count)) {
        best = i;
        best_count = *count;
      }
    }
    if (!best) continue;
    taken[*best] = true;
    job.set("message", names[*best]);
    job.set("stage", "queued");
    (void)write_job_file(job);
  }
  // A queued message without a job gets one.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (taken[i]) continue;
    const std::string stem = names[i].substr(0, names[i].size() - 4);
    auto added = append_sync_job(root, "mail_send", "Send " + stem, kQueuedDetail);
    if (!added) continue;
    auto job = find_job_file(root, added->id);
    if (!job) continue;
    job->set("message", names[i]);
    job->set("stage", "queued");
    (void)write_job_file(*job);
    jobs.push_back(std::move(*job));
  }
}

std::uint64_t retry_delay_seconds(std::uint64_t attempts) {
  const std::uint64_t minutes = attempts >= 7 ? 60 : std::min<std::uint64_t>(60, 1ull << (attempts == 0 ? 0 : attempts - 1));
  return minutes * 60;
}

json::Record to_record(const PassReport& report) {
  json::Record out;
  out["sent"] = report.sent;
  out["uploaded"] = report.uploaded;
  out["failed"] = report.failed;
  out["retrying"] = report.retrying;
  out["unconfirmed"] = report.unconfirmed;
  out["firstFailure"] = report.first_failure;
  return out;
}

std::expected<fs::Fd, std::string> hold_sync_lock(const std::string& root) {
  const std::string lock_path = fs::join(root, "Metadata/sync.lock");
  fs::Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return std::unexpected(fs::os_error_text(errno));
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return std::unexpected(std::string(kSyncRunning));
    return std::unexpected(fs::os_error_text(errno));
  }
  return lock;
}

void follow_rename(const std::string& root, const std::string& old_name, const std::string& new_name) {
  for (auto& job : read_job_files(root, "file_upload")) {
    const std::string state = job.text("state");
    if (job.text("title") != "Upload " + old_name) continue;
    if (state != job_state::kQueued && state != job_state::kRetrying && state != job_state::kFailed) continue;
    job.set("title", "Upload " + new_name);
    (void)write_job_file(job);
  }
}

std::optional<std::uint64_t> next_due_at(const std::string& root) {
  std::optional<std::uint64_t> earliest;
  for (const auto& job : read_job_files(root)) {
    if (job.text("kind") != "mail_send" && job.text("kind") != "file_upload") continue;
    const std::string state = job.text("state");
    std::optional<std::uint64_t> due;
    if (state == job_state::kQueued) due = 0;
    else if (state == job_state::kRetrying) due = job.number("next_attempt_at");
    if (due && (!earliest || *due < *earliest)) earliest = due;
  }
  return earliest;
}

std::expected<void, std::string> retry_sync_job(const std::string& root, const std::string& id) {
  auto job = find_job_file(root, id);
  if (!job) return std::unexpected("No sync job " + id);
  const std::string state = job->text("state");
  if (state != job_state::kFailed && state != job_state::kUnconfirmed) {
    return std::unexpected("The sync job " + job->text("title") + " is " + state + ", not failed or unconfirmed");
  }
  job->set_state(job_state::kQueued,
            job->text("kind") == "file_upload" ? "Waiting to be uploaded again." : "Waiting to be sent again.");
  job->set("stage", "queued");
  job->set("next_attempt_at", 0);
  job->value.erase("failure");
  return write_job_file(*job);
}

std::expected<void, std::string> mark_sync_job_sent(const std::string& root, const std::string& id) {
  auto job = find_job_file(root, id);
  if (!job) return std::unexpected("No sync job " + id);
  if (job->text("state") != job_state::kUnconfirmed) {
    return std::unexpected("The sync job " + job->text("title") + " is " + job->text("state") + ", not unconfirmed");
  }
  auto settings = read_delivery_settings(root);
  const auto bytes = rebuilt_message(root, *job, mail_sender(root, settings ? settings->mail : std::nullopt));
  return file_sent_message(root, *job, bytes ? &*bytes : nullptr, unix_seconds_now(), false);
}

void requeue_after_settings_change(const std::string& root) {
  for (auto& job : read_job_files(root)) {
    if (job.text("state") != job_state::kFailed || job.text("failure") != "settings") continue;
    job.set_state(job_state::kQueued, job.text("kind") == "file_upload" ? "Waiting to be uploaded with the new settings."
                                                                           : "Waiting to be sent with the new settings.");
    job.value.erase("failure");
    (void)write_job_file(job);
  }
}

}  // namespace mirovane
