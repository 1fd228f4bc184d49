#include "transfer/files_upload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <future>
#include <thread>

#include "account/device_identity.hpp"
#include "base/fs.hpp"
#include "base/random.hpp"
#include "journal/activity.hpp"
#include "journal/documents.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/file_jobs.hpp"
#include "transfer/answers.hpp"
#include "transfer/digest.hpp"
#include "transfer/webdav.hpp"
#include "workspace/job_targets.hpp"

namespace mirovane {
namespace {

constexpr char kGone[] = "The file is no longer in the workspace.";
constexpr char kChanged[] = "The file changed while it was uploaded";

// The storage of the settings, with its password from the keyring.
DavServer dav_server(const FileStorage& storage, const SecretStore& secrets) {
  DavServer server{storage.url, storage.username, {}, storage.caFile};
  if (storage.passwordStored) server.password = secrets.lookup(std::string(kFilesPasswordItem)).value_or("");
  return server;
}

std::string device_name(const std::string& root) {
  auto text = fs::read_text_file(fs::join(root, "Metadata/device.json"));
  if (!text) return "this device";
  auto identity = parse_device_file(*text);
  return identity && !identity->deviceName.empty() ? identity->deviceName : std::string("this device");
}

// What became of one upload: its outcome and, when done, the version the storage holds.
struct Upload {
  Outcome outcome;
  std::string etag;
  std::string remote_name;
  std::string conflict_copy;  // the name the version went up as, when it is a conflict copy
};

// The SHA-256 of the document being uploaded.
using Digest = std::shared_future<std::optional<std::string>>;

Upload refused(const DavAnswer& answer, std::string_view doing) {
  Upload up;
  up.outcome = http_outcome(http_end(answer), doing);
  up.outcome.stage = doing == "the conflict copy" ? JobStage::conflict_copy : JobStage::uploading;
  return up;
}

bool ok(long status) { return status >= 200 && status < 300; }

// Whether the storage keeps a PUT with "If-None-Match: *" from replacing a file ("honoured") or
// not ("ignored"), found with a probe under a hidden name; none when the probe could not be put
// (`first` then says why).
std::optional<std::string> probe_if_none_match(DavSession& dav, DavAnswer* first = nullptr) {
  const std::string probe = dav.url_of(".mirovane-probe-" + random_hex(6).value_or("0"));
  const DavAnswer put = dav.put_bytes(probe, "first", {"If-None-Match: *"});
  std::optional<std::string> found;
  if (ok(put.status)) {
    const DavAnswer second = dav.put_bytes(probe, "second", {"If-None-Match: *"});
    found = second.status == 412 ? "honoured" : "ignored";
  }
  (void)dav.remove(probe);
  if (first != nullptr) *first = put;
  return found;
}

// How many names a conflict copy tries: its own, then "... 2" and on.
constexpr int kConflictNames = 20;
constexpr std::uint64_t kHashBesideUpload = 1 << 20;

// "Plan (conflict from ...) 2.odt" for "Plan (conflict from ...).odt" and 2.
std::string numbered(const std::string& name, int n) {
  const auto dot = name.rfind('.');
  const bool has_extension = dot != std::string::npos && dot != 0;
  return (has_extension ? name.substr(0, dot) : name) + " " + std::to_string(n) + (has_extension ? name.substr(dot) : "");
}

class Uploader {
 public:
  Uploader(DavSession& dav, bool honours, std::string device) : dav_(dav), honours_(honours), device_(std::move(device)) {}

  // Creates the storage folder and its missing parents (MKCOL), from the nearest existing one.
  bool make_folder(const std::string& url, int depth = 0) {
    const DavAnswer made = dav_.mkcol(url);
    if (ok(made.status) || made.status == 405) return true;  // made, or already there
    if (made.status == 409 && depth < 16) {
      std::string parent = url.substr(0, url.size() - 1);
      parent = parent.substr(0, parent.rfind('/') + 1);
      if (parent.size() > 8 && make_folder(parent, depth + 1)) return ok(dav_.mkcol(url).status);
    }
    return false;
  }

  // PUT under a name nobody has: a taken name answers 412 and is left alone. On a server
  // that ignores If-None-Match, the file goes to a hidden temporary name first and is moved
  // without overwriting.
  DavAnswer put_new(const std::string& name, int fd, std::uint64_t size, std::string* temp_url) {
    const std::string url = dav_.url_of(name);
    if (honours_) return put_making_folder(url, fd, size, {"If-None-Match: *"});
    const std::string temp = "." + name + ".upload-" + random_hex(6).value_or("0");
    *temp_url = dav_.url_of(temp);
    DavAnswer put = put_making_folder(*temp_url, fd, size, {});
    if (!ok(put.status)) return put;
    DavAnswer moved = dav_.move(*temp_url, url, false);
    if (ok(moved.status) && moved.etag.empty()) moved.etag = put.etag;
    return moved;
  }

  DavAnswer put_making_folder(const std::string& url, int fd, std::uint64_t size, const std::vector<std::string>& headers) {
    DavAnswer put = dav_.put_file(url, fd, size, headers);
    if ((put.status == 409 || put.status == 404) && !put.source_changed && make_folder(dav_.folder_url())) {
      put = dav_.put_file(url, fd, size, headers);
    }
    return put;
  }

  Upload upload(const std::string& name, int fd, std::uint64_t size, const std::string& etag_base,
                const std::string& remote_base, std::uint64_t now, const Digest& digest) {
    std::string temp_url;
    const std::string target = remote_base.empty() ? name : remote_base;
    DavAnswer answer;
    if (!etag_base.empty() && honours_) {
      // An edit: only over the version uploaded last, never over a change made since.
      answer = put_making_folder(dav_.url_of(target), fd, size, {"If-Match: " + etag_base});
      if (answer.status == 412 && still_there_but_weak(dav_.url_of(target), etag_base)) {
        answer = put_making_folder(dav_.url_of(target), fd, size, {"If-Match: " + etag_base});
      }
    } else if (!etag_base.empty()) {
      // A server that ignores If-Match too: the edit waits under a hidden name, and replaces the
      // copy there only while that copy is still the version uploaded last.
      temp_url = dav_.url_of("." + target + ".upload-" + random_hex(6).value_or("0"));
      answer = put_making_folder(temp_url, fd, size, {});
      if (ok(answer.status)) {
        const DavAnswer now_there = dav_.head(dav_.url_of(target));
        if (ok(now_there.status) && now_there.etag == etag_base) {
          answer = dav_.move(temp_url, dav_.url_of(target), true);
          if (ok(answer.status)) temp_url.clear();
        } else {
          answer.status = 412;  // changed there since: a conflict copy below
        }
      }
    } else {
      answer = put_new(target, fd, size, &temp_url);
    }
    if (answer.source_changed) return cut_short(target, etag_base, size, temp_url);
    if (ok(answer.status)) return done(answer, target, "Uploaded to your storage.", temp_url);
    if (answer.status != 412) {
      cleanup(temp_url);
      return refused(answer, "the upload");
    }
    // The name is taken, or the copy there changed since: the same content is no conflict (for
    // an edit too: a pass stopped after the server took it, before the job could say so).
    const auto& mine = digest.get();
    const auto holds_mine = [&](const DavAnswer& there) {
      return ok(there.status) && mine && there.length == size && there.sha256 == *mine;
    };
    if (DavAnswer there = dav_.hash(dav_.url_of(target)); holds_mine(there)) {
      cleanup(temp_url);
      return done(there, target, "Your storage already had the same file.", {});
    }
    // A conflict copy under the first free name: the copy's own, then numbered ones. A name
    // taken by the same content is this very copy, made by a pass stopped before its job said so.
    const std::string first_copy = conflict_name(name, device_, now);
    std::string copy;
    DavAnswer conflict;
    for (int n = 1; n <= kConflictNames; ++n) {
      copy = n == 1 ? first_copy : numbered(first_copy, n);
      if (!temp_url.empty()) {
        conflict = dav_.move(temp_url, dav_.url_of(copy), false);
        if (ok(conflict.status)) temp_url.clear();
      } else {
        conflict = put_new(copy, fd, size, &temp_url);
      }
      if (conflict.source_changed) return cut_short(copy, {}, size, temp_url);
      if (conflict.status != 412) break;
      if (const DavAnswer there = dav_.hash(dav_.url_of(copy)); holds_mine(there)) {
        cleanup(temp_url);
        temp_url.clear();
        conflict = there;
        break;
      }
    }
    if (!ok(conflict.status)) {
      cleanup(temp_url);
      return refused(conflict, "the conflict copy");
    }
    Upload up = done(conflict, copy,
                     "Uploaded as \u201C" + copy + "\u201D: your storage had another version of " + name + ".", temp_url);
    up.outcome.result = JobResult::conflict_copy;
    up.outcome.stage = JobStage::conflict_copy;
    up.conflict_copy = copy;
    return up;
  }

 private:
  // Whether a refused If-Match came only from the ETag being weak: Apache's ETag of a file
  // written within the last second is weak, and a weak ETag fails If-Match even when it names
  // the version uploaded last. Waits (a few seconds at most) until the server's ETag is strong;
  // true when it is then still the version uploaded last.
  bool still_there_but_weak(const std::string& url, const std::string& etag_base) {
    DavAnswer there = dav_.head(url);
    if (!ok(there.status) || !there.etag_weak || there.etag != etag_base) return false;
    for (int waited = 0; there.etag_weak && waited < 50; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      there = dav_.head(url);
      if (!ok(there.status) || there.etag != etag_base) return false;
    }
    return !there.etag_weak;
  }

  Upload done(const DavAnswer& answer, const std::string& remote, std::string detail, const std::string& temp_url) {
    cleanup(temp_url);
    Upload up;
    up.outcome = mirovane::done(std::move(detail));
    up.outcome.stage = JobStage::uploading;
    up.etag = answer.etag;
    // Not every server names the new version's ETag in its answer: it is asked for.
    if (up.etag.empty()) up.etag = dav_.head(dav_.url_of(remote)).etag;
    up.remote_name = remote;
    return up;
  }

  // The file shrank while it was sent: the request was cut short. A server that kept the part it
  // got under the name (some do) holds it as a version of ours: its ETag becomes the version the
  // next attempt replaces, so that the part is never taken for someone else's change.
  Upload cut_short(const std::string& remote, const std::string& etag_base, std::uint64_t size,
                   const std::string& temp_url) {
    cleanup(temp_url);
    Upload up;
    up.outcome = retry_later(kChanged);
    up.outcome.stage = JobStage::uploading;
    up.remote_name = remote;
    up.etag = etag_base;
    if (!temp_url.empty()) return up;
    const DavAnswer there = dav_.head(dav_.url_of(remote));
    if (ok(there.status) && !there.etag.empty() && there.etag != etag_base && there.length && *there.length < size) {
      up.etag = there.etag;
    }
    return up;
  }
  void cleanup(const std::string& temp_url) {
    if (!temp_url.empty()) (void)dav_.remove(temp_url);
  }

  DavSession& dav_;
  bool honours_;
  std::string device_;
};

}  // namespace

std::string conflict_name(const std::string& name, const std::string& device, std::uint64_t when) {
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot);
  const std::time_t t = static_cast<std::time_t>(when);
  std::tm local{};
  localtime_r(&t, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H%M", &local);
  return stem + " (conflict from " + device + " " + stamp + ")" + extension;
}

void upload_files(Pass& pass, const SecretStore& secrets, const PassOptions& options, std::vector<SyncJob>& jobs) {
  auto settings = read_delivery_settings(pass.root);
  if (!settings || !settings->files) return;  // no storage set up: the jobs wait for one
  const std::uint64_t start = now_of(pass);
  if (!journal_ready(pass)) return;
  // A pass stopped while uploading: the upload is tried again (nothing replaced anything).
  auto under_way = uploads_under_way(*pass.journal);
  if (!under_way) {
    pass.report.stopped = "The sync journal cannot be read: " + under_way.error();
    return;
  }
  if (!under_way->empty() && !record(pass, [&]() -> std::expected<void, std::string> {
        for (const auto& path : *under_way) {
          if (auto ended = mark_upload_ended(*pass.journal, path); !ended) return ended;
        }
        return {};
      })) {
    return;
  }
  for (auto& job : jobs) {
    if (job.kind != kFileUploadKind || job.state != JobState::uploading) continue;
    Outcome again = retry_later("Uploading was interrupted; it will be tried again.");
    again.again_now = true;
    if (!requeue(pass, job, again)) return;
  }
  if (!queue_changed_documents(pass, jobs)) return;

  std::vector<SyncJob*> due;
  for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {  // oldest first
    SyncJob& job = *it;
    if (job.kind != kFileUploadKind) continue;
    if (job.state == JobState::queued ||
        (job.state == JobState::retrying && (options.due_now || job.next_attempt_at <= start))) {
      due.push_back(&job);
    }
  }
  if (due.empty()) return;

  const FileStorage& storage = *settings->files;
  DavSession dav(dav_server(storage, secrets));
  // Until the storage is known to honour If-None-Match, nothing is put straight under a name
  // that may be taken (a server that ignores it would replace the file there): when the
  // settings' check has not found out yet, the pass does first.
  std::string if_none_match = storage.ifNoneMatch;
  if (if_none_match.empty()) {
    if (auto found = probe_if_none_match(dav)) {
      if_none_match = *found;
      (void)remember_if_none_match(pass.root, storage.url, *found);
    }
  }
  Uploader uploader(dav, if_none_match == "honoured", device_name(pass.root));
  // The documents due are marked as being uploaded all at once (one transaction for the pass,
  // not one for each); each mark ends with the record of its document's outcome.
  std::vector<std::pair<std::string, std::string>> begun;
  for (const SyncJob* job : due) {
    if (fs::is_plain_relative_path(job->document)) begun.emplace_back(job->document, job->id);
  }
  if (!begun.empty() && !record(pass, [&] { return mark_uploads_begun(*pass.journal, begun); })) return;
  std::optional<Outcome> rest;  // once the storage cannot be reached or refuses us, the others end the same
  // A path that is not plain was never marked, and once the rest end the same their marks have
  // ended together.
  const auto end_mark = [&](const SyncJob& job) {
    if (rest || !fs::is_plain_relative_path(job.document)) return true;
    return record(pass, [&] { return mark_upload_ended(*pass.journal, job.document); });
  };
  for (std::size_t at = 0; at < due.size(); ++at) {
    SyncJob& job = *due[at];
    const std::uint64_t now = now_of(pass);
    auto opened = open_job_document(pass.root, job.document);
    if (!opened) {
      const bool outside = opened.error() == kOutsideWorkspace;
      if (!end_mark(job) || !finish(pass, job, failed(outside ? FailureKind::workspace : FailureKind::file, opened.error()))) return;
      continue;
    }
    if (!*opened) {
      if (!end_mark(job) || !finish(pass, job, failed(FailureKind::file, kGone))) return;
      continue;
    }
    if (rest) {
      if (!end_mark(job) || !finish(pass, job, *rest)) return;
      continue;
    }
    const struct stat before = (*opened)->status;
    job.format = kJobFormat;
    job.state = JobState::uploading;
    job.stage = JobStage::uploading;
    job.detail = "Uploading to your storage.";
    job.changed_at = now;
    if (!store(pass, job)) return;

    const auto size = static_cast<std::uint64_t>(before.st_size);
    const int fd = (*opened)->fd.get();
    // For the journal, and to tell the same content from a conflict: a large file is read beside
    // the upload (the same descriptor, at offsets of its own), a small one once asked for (a
    // thread costs more than reading it). The upload is checked to have sent the file as it was, so
    // the two read the same bytes.
    const Digest digest = size < kHashBesideUpload
                              ? std::async(std::launch::deferred, [fd] { return file_sha256(fd); }).share()
                              : std::async(std::launch::async, [fd] { return file_sha256(fd); }).share();
    Upload result = uploader.upload(job.document, fd, size, job.etag_base, job.remote_name, now, digest);
    // What went up is the file as it was when the upload began, or the upload says it is not.
    struct stat after {};
    if (result.outcome.kind == Outcome::Kind::done &&
        (::fstat((*opened)->fd.get(), &after) != 0 || identity_of(after) != identity_of(before))) {
      Outcome changed = retry_later(kChanged);
      changed.stage = JobStage::uploading;
      // The storage holds what went up: the next upload replaces that version.
      result.outcome = changed;
    }
    const bool is_done = result.outcome.kind == Outcome::Kind::done;
    if (!result.etag.empty()) job.etag = result.etag;
    if (!result.remote_name.empty()) job.remote_name = result.remote_name;
    if (is_done) {
      job.uploaded_size = size;
      job.uploaded_modified_at = static_cast<std::uint64_t>(before.st_mtim.tv_sec);
      job.uploaded_modified_ns = static_cast<std::uint64_t>(before.st_mtim.tv_nsec);
      job.uploaded_at = now;
      job.conflict_copy = result.conflict_copy;
    } else if (result.outcome.kind == Outcome::Kind::retry_later && !result.etag.empty()) {
      // The next attempt replaces only the version this one left there.
      job.etag_base = result.etag;
    }
    const bool recorded = record(pass, [&]() -> std::expected<void, std::string> {
      if (auto ended = mark_upload_ended(*pass.journal, job.document); !ended) return ended;
      if (!is_done) return {};
      const FileIdentity file = identity_of(before);
      SyncedDocument synced{job.document, job.remote_name, job.etag,  file.size, file.modified_ns,
                            file.inode,   digest.get().value_or(""), now};
      if (auto kept = record_synced_document(*pass.journal, synced); !kept) return kept;
      const bool conflict = result.outcome.result == JobResult::conflict_copy;
      return add_activity(*pass.journal, {now, "files", "out", conflict ? "conflict_copy" : "uploaded",
                                          conflict ? result.conflict_copy : job.document, job.id});
    });
    if (!recorded) return;
    if (!finish(pass, job, result.outcome)) return;
    if (result.outcome.stops_the_rest) {
      rest = result.outcome;
      const bool ended = record(pass, [&]() -> std::expected<void, std::string> {
        for (std::size_t later = at + 1; later < due.size(); ++later) {
          const std::string& document = due[later]->document;
          if (!fs::is_plain_relative_path(document)) continue;
          if (auto unmarked = mark_upload_ended(*pass.journal, document); !unmarked) return unmarked;
        }
        return {};
      });
      if (!ended) return;
    }
  }
}

std::optional<std::string> check_file_storage(const FileStorage& storage, const std::string& password) {
  DavSession dav(DavServer{storage.url, storage.username, password, storage.caFile}, std::chrono::seconds(15));
  const DavAnswer folder = dav.propfind(dav.folder_url(), 0);
  if (folder.status == 0) {
    if (folder.untrusted) return "The storage's certificate is not trusted: " + folder.error;
    return "Could not reach the storage: " + folder.error;
  }
  if (folder.status == 401 || folder.status == 403) return std::string("The storage refused the user name or password");
  if (folder.status == 404) return std::string("The storage has no folder at that address");
  if (folder.status != 207) return "The storage answered the folder check with HTTP " + std::to_string(folder.status);
  // Whether it takes an upload: what it does with If-None-Match a pass finds out (and keeps).
  if (storage.ifNoneMatch.empty()) {
    DavAnswer first;
    if (!probe_if_none_match(dav, &first)) {
      const Outcome refused = http_outcome(http_end(first), "a test upload");
      return refused.library_text.empty() ? refused.detail : refused.detail + ": " + refused.library_text;
    }
  }
  return std::nullopt;
}

}  // namespace mirovane
