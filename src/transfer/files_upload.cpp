#include "transfer/files_upload.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "account/device_identity.hpp"
#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/random.hpp"
#include "sync/delivery_settings.hpp"
#include "sync/file_jobs.hpp"
#include "sync/job_files.hpp"
#include "transfer/webdav.hpp"

namespace mirovane {
namespace {

constexpr char kGone[] = "The file is no longer in the workspace.";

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

// What became of one upload.
struct Upload {
  enum class Outcome { done, retry, failed } outcome = Outcome::failed;
  std::string detail;
  std::string etag;
  std::string remote_name;
  std::optional<std::uint64_t> retry_after;
  bool settings_problem = false;
  bool unreachable = false;
};

Upload classify(const DavAnswer& answer, std::string_view doing) {
  Upload up;
  if (answer.status == 0) {
    up.outcome = Upload::Outcome::retry;
    up.unreachable = true;
    up.detail = "Could not reach the storage: " + answer.error;
    if (answer.error.starts_with("the storage's certificate is not trusted")) {
      up.outcome = Upload::Outcome::failed;
      up.settings_problem = true;
      up.detail = "The storage's certificate is not trusted";
    }
    return up;
  }
  const long s = answer.status;
  if (s == 401 || s == 403) {
    up.settings_problem = true;
    up.unreachable = true;
    up.detail = "The storage refused the user name or password";
  } else if (s == 507) {
    up.detail = "Your storage is full";
  } else if (s == 413) {
    up.detail = "The file is too large for the storage";
  } else if (s == 429 || s == 503 || s >= 500) {
    up.outcome = Upload::Outcome::retry;
    up.retry_after = answer.retry_after;
    up.detail = "The storage asked to try later (HTTP " + std::to_string(s) + ")";
  } else {
    up.detail = "The storage refused " + std::string(doing) + " (HTTP " + std::to_string(s) + ")";
  }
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
  DavAnswer put_new(const std::string& name, const std::string& path, std::uint64_t size, std::string* temp_url) {
    const std::string url = dav_.url_of(name);
    if (honours_) return put_making_folder(url, path, size, {"If-None-Match: *"});
    const std::string temp = "." + name + ".upload-" + random_hex(6).value_or("0");
    *temp_url = dav_.url_of(temp);
    DavAnswer put = put_making_folder(*temp_url, path, size, {});
    if (!ok(put.status)) return put;
    DavAnswer moved = dav_.move(*temp_url, url, false);
    if (ok(moved.status) && moved.etag.empty()) moved.etag = put.etag;
    return moved;
  }

  DavAnswer put_making_folder(const std::string& url, const std::string& path, std::uint64_t size,
                              const std::vector<std::string>& headers) {
    DavAnswer put = dav_.put_file(url, path, size, headers);
    if ((put.status == 409 || put.status == 404) && make_folder(dav_.folder_url())) {
      put = dav_.put_file(url, path, size, headers);
    }
    return put;
  }

  Upload upload(const std::string& name, const std::string& path, std::uint64_t size, const std::string& etag_base,
                const std::string& remote_base, std::uint64_t now) {
    std::string temp_url;
    const std::string target = remote_base.empty() ? name : remote_base;
    DavAnswer answer;
    if (!etag_base.empty() && honours_) {
      // An edit: only over the version uploaded last, never over a change made since.
      answer = put_making_folder(dav_.url_of(target), path, size, {"If-Match: " + etag_base});
      if (answer.status == 412 && still_there_but_weak(dav_.url_of(target), etag_base)) {
        answer = put_making_folder(dav_.url_of(target), path, size, {"If-Match: " + etag_base});
      }
    } else if (!etag_base.empty()) {
      // A server that ignores If-Match too: the edit waits under a hidden name, and replaces the
      // copy there only while that copy is still the version uploaded last.
      temp_url = dav_.url_of("." + target + ".upload-" + random_hex(6).value_or("0"));
      answer = put_making_folder(temp_url, path, size, {});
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
      answer = put_new(target, path, size, &temp_url);
    }
    if (ok(answer.status)) return done(answer, target, "Uploaded to your storage.", temp_url);
    if (answer.status != 412) {
      cleanup(temp_url);
      return classify(answer, "the upload");
    }
    // The name is taken, or the copy there changed since: the same content is no conflict (for
    // an edit too: a pass stopped after the server took it, before the job could say so).
    const auto mine = file_sha256(path);
    const auto holds_mine = [&](const DavAnswer& there) {
      return ok(there.status) && mine && there.length == size && there.sha256 == *mine;
    };
    if (const DavAnswer there = dav_.hash(dav_.url_of(target)); holds_mine(there)) {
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
        conflict = put_new(copy, path, size, &temp_url);
      }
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
      return classify(conflict, "the conflict copy");
    }
    return done(conflict, copy,
                "Uploaded as \u201C" + copy + "\u201D: your storage had another version of " + name + ".", temp_url);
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
    up.outcome = Upload::Outcome::done;
    up.etag = answer.etag;
    // Not every server names the new version's ETag in its answer: it is asked for.
    if (up.etag.empty()) up.etag = dav_.head(dav_.url_of(remote)).etag;
    up.remote_name = remote;
    up.detail = std::move(detail);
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

void upload_files(const std::string& root, const SecretStore& secrets, const PassOptions& options, PassReport& report) {
  auto settings = read_delivery_settings(root);
  if (!settings || !settings->files) return;  // no storage set up: the jobs wait for one
  const std::uint64_t start = options.now ? options.now() : unix_seconds_now();
  // Read once; again only when documents were found changed and queued.
  auto jobs = read_job_files(root, "file_upload");
  // A pass stopped while uploading: the upload is tried again (nothing replaced anything).
  for (auto& job : jobs) {
    if (job.text("state") != job_state::kUploading) continue;
    job.set("state", job_state::kRetrying);
    job.set("detail", "Uploading was interrupted; it will be tried again.");
    job.set("next_attempt_at", std::uint64_t{0});
    (void)write_job_file(job);
  }
  if (queue_changed_documents(root, jobs) > 0) jobs = read_job_files(root, "file_upload");

  std::vector<JobFile> due;
  for (auto& job : jobs) {
    const std::string state = job.text("state");
    if (state == job_state::kQueued ||
        (state == job_state::kRetrying && (options.due_now || job.number("next_attempt_at") <= start))) {
      due.push_back(std::move(job));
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
      (void)remember_if_none_match(root, storage.url, *found);
    }
  }
  Uploader uploader(dav, if_none_match == "honoured", device_name(root));

  std::optional<Upload> unreachable;
  for (auto& job : due) {
    const std::uint64_t now = options.now ? options.now() : unix_seconds_now();
    const std::string name = uploaded_document(job);
    const std::string path = fs::join(fs::join(root, "Documents"), name);
    struct stat st {};
    Upload result;
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      result.outcome = Upload::Outcome::failed;
      result.detail = kGone;
    } else if (unreachable) {
      result = *unreachable;
    } else {
      job.set("state", job_state::kUploading);
      job.set("detail", "Uploading to your storage.");
      (void)write_job_file(job);
      result = uploader.upload(name, path, static_cast<std::uint64_t>(st.st_size), job.text("etag_base"),
                               job.text("remote_name"), now);
      if (result.outcome != Upload::Outcome::done && result.unreachable) unreachable = result;
    }
    switch (result.outcome) {
      case Upload::Outcome::done:
        job.set("state", job_state::kUploaded);
        job.set("detail", result.detail);
        job.set("etag", result.etag);
        job.set("remote_name", result.remote_name);
        job.set("uploaded_size", static_cast<std::uint64_t>(st.st_size));
        job.set("uploaded_modified_at", static_cast<std::uint64_t>(st.st_mtim.tv_sec));
        job.set("uploaded_modified_ns", static_cast<std::uint64_t>(st.st_mtim.tv_nsec));
        job.set("uploaded_at", now);
        report.uploaded += 1;
        report.lines.push_back("uploaded " + job.text("title"));
        break;
      case Upload::Outcome::retry: {
        const std::uint64_t attempts = job.number("attempts") + 1;
        job.set("state", job_state::kRetrying);
        job.set("detail", result.detail);
        job.set("attempts", attempts);
        job.set("next_attempt_at", now + std::max(retry_delay_seconds(attempts), result.retry_after.value_or(0)));
        report.retrying += 1;
        report.lines.push_back("retrying " + job.text("title") + ": " + result.detail);
        break;
      }
      case Upload::Outcome::failed:
        job.set("state", job_state::kFailed);
        job.set("detail", result.detail);
        job.set("failure", result.settings_problem ? "settings" : "file");
        report.failed += 1;
        if (report.first_failure.empty()) report.first_failure = result.detail;
        report.lines.push_back("failed " + job.text("title") + ": " + result.detail);
        break;
    }
    (void)write_job_file(job);
  }
}

std::optional<std::string> check_file_storage(const std::string& root, const SecretStore& secrets) {
  auto settings = read_delivery_settings(root);
  if (!settings) return settings.error();
  if (!settings->files) return std::string("No file storage is set up");
  const FileStorage& storage = *settings->files;
  DavSession dav(dav_server(storage, secrets), std::chrono::seconds(15));
  const DavAnswer folder = dav.propfind(dav.folder_url(), 0);
  if (folder.status == 0) return "Could not reach the storage: " + folder.error;
  if (folder.status == 401 || folder.status == 403) return std::string("The storage refused the user name or password");
  if (folder.status == 404) return std::string("The storage has no folder at that address");
  if (folder.status != 207) return "The storage answered the folder check with HTTP " + std::to_string(folder.status);
  if (storage.ifNoneMatch.empty()) {
    DavAnswer first;
    const auto found = probe_if_none_match(dav, &first);
    if (!found) return classify(first, "a test upload").detail;
    (void)remember_if_none_match(root, storage.url, *found);
  }
  return std::nullopt;
}

}  // namespace mirovane
