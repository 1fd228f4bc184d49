/*
 * Turns WebDAV requests into libcurl transfers on one easy handle and gathers each result in a
 * DavAnswer. The public methods set what is special to their request on the handle, then call
 * perform, which adds the common options, runs the transfer and resets the handle. While it runs,
 * libcurl calls back into on_header and on_body for the answer and read_source for an upload's
 * body. Options set before perform count for that one request, while the connection can outlive
 * the reset. The session keeps its state in that one handle, so its requests must run one after
 * another.
 */
#include "transfer/webdav.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <mutex>

#include "base/fs.hpp"
#include "transfer/curl_support.hpp"
#include "transfer/digest.hpp"

namespace mirovane {
namespace {

// Header names compare without regard to case, so "ETag" and "etag" must both match. ASCII letters
// alone are changed, whatever the locale: 'E' (69) becomes 'e' (101).
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return s;
}

std::string trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ')) s.remove_suffix(1);
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return std::string(s);
}

// Lives on perform's stack for one transfer; the callbacks fill the answer through the pointer.
struct Received {
  DavAnswer* answer;
  std::optional<Sha256> checksum;  // when the body is hashed
  std::uint64_t body_bytes = 0;
};

// libcurl passes one header line per call, the status line and the closing blank line included;
// those hold no colon and fall through. The full size is returned in any case, because a smaller
// count would make libcurl fail the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  const std::string_view line(data, size * count);
  const auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    const std::string name = lower(std::string(line.substr(0, colon)));
    const std::string value = trimmed(line.substr(colon + 1));
    // A weak ETag of a file written within the last second turns strong once the second is
    // over (Apache): the strong form is what If-Match is given later.
    if (name == "etag") {
      // The quotes stay part of the value: W/"a1" gives etag "a1" with its quotes, and etag_weak
      // true.
      received->answer->etag_weak = value.starts_with("W/");
      received->answer->etag = received->answer->etag_weak ? value.substr(2) : value;
    } else if (name == "content-length") {
      received->answer->length = std::strtoull(value.c_str(), nullptr, 10);
    } else if (name == "retry-after") {
      // The header may hold a date instead of a number of seconds, hence the current time as the
      // second argument.
      received->answer->retry_after = retry_after_seconds(value, static_cast<std::uint64_t>(std::time(nullptr)));
    }
  }
  return size * count;
}

// Keeps no body bytes: they are hashed if asked for, counted and dropped, so a large file costs no
// memory. Without a write callback libcurl would print the body to standard output.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* received = static_cast<Received*>(user);
  if (received->checksum) received->checksum->update(data, size * count);
  received->body_bytes += size * count;
  return size * count;
}

// An upload's body comes from memory when `bytes` is set, otherwise from `fd`; `size` and `shrank`
// matter to the file case alone.
struct Source {
  int fd = -1;
  const std::string* bytes = nullptr;
  std::size_t offset = 0;
  std::uint64_t size = 0;  // what the request announced
  bool shrank = false;
};

std::size_t read_source(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* source = static_cast<Source*>(user);
  const std::size_t room = size * count;
  if (source->bytes != nullptr) {
    const std::size_t n = std::min(room, source->bytes->size() - source->offset);
    std::memcpy(buffer, source->bytes->data() + source->offset, n);
    source->offset += n;
    return n;
  }
  // Never more than announced (a file that grew meanwhile is seen after the upload), and never a
  // wait for bytes a file that shrank no longer has: the request is cut short at once.
  const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(room, source->size - source->offset));
  // Everything announced has been sent. The subtraction above cannot wrap, since no read asks for
  // more than what remains.
  if (wanted == 0) return 0;
  for (;;) {
    // pread takes its position from `offset`, so the upload starts at byte 0 wherever the
    // descriptor stands, and leaves that position unmoved.
    const ssize_t n = ::pread(source->fd, buffer, wanted, static_cast<off_t>(source->offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return CURL_READFUNC_ABORT;
    if (n == 0) {
      // With 100 bytes announced and 60 left in the file, the first read gives 60, the next asks
      // for 40 and gets 0: the transfer is aborted and put_file reports source_changed.
      source->shrank = true;
      return CURL_READFUNC_ABORT;
    }
    source->offset += static_cast<std::size_t>(n);
    return static_cast<std::size_t>(n);
  }
}

}  // namespace

// libcurl writes into `error` through a bare pointer, so the buffer lives beside the handle; the
// destructor's body closes the handle before the members go.
struct DavSession::Handle {
  CURL* curl = nullptr;
  std::string bundle;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

DavSession::DavSession(DavServer server, std::chrono::seconds connect_limit)
    : handle_(std::make_unique<Handle>()), server_(std::move(server)), connect_limit_(connect_limit) {
  init_curl();
  // url_of appends names directly, so the slash has to be there.
  if (!server_.folder_url.ends_with("/")) server_.folder_url += "/";
  handle_->curl = curl_easy_init();
  handle_->bundle = trusted_certificates(server_.ca_file);
}

// Defined here because Handle is an incomplete type in the header, and unique_ptr needs the whole
// type to delete it.
DavSession::~DavSession() = default;

std::string DavSession::url_of(const std::string& name) const {
  char* escaped = curl_easy_escape(handle_->curl, name.c_str(), static_cast<int>(name.size()));
  std::string url = server_.folder_url + (escaped != nullptr ? escaped : "");
  curl_free(escaped);
  return url;
}

// Must not reset the handle at its start: the callers have already set their upload, HEAD or GET
// options on it.
DavAnswer DavSession::perform(const std::string& url, const char* method, const std::vector<std::string>& headers) {
  DavAnswer answer;
  CURL* curl = handle_->curl;
  if (curl == nullptr) {
    answer.error = "the transfer library could not start";
    return answer;
  }
  handle_->error[0] = '\0';
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Replaces just the method word; how the body is handled still follows from UPLOAD, NOBODY or
  // HTTPGET.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // HTTP/1.1: over HTTP/2 an answer that refuses an upload before its body is read may be lost.
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob blob{handle_->bundle.data(), handle_->bundle.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  if (!server_.username.empty()) {
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(curl, CURLOPT_USERNAME, server_.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, server_.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_limit_.count()));
  // A transfer that stalls (under 1 byte a second for two minutes) is given up on.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 120L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);  // the storage's own answers, never another host's
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, handle_->error);
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  list = curl_slist_append(list, "Expect:");  // no waiting for 100-continue on every PUT
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  Received received{&answer};
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  const bool hashing = std::strcmp(method, "GET") == 0;
  if (hashing) received.checksum.emplace();
  const CURLcode code = curl_easy_perform(curl);
  // Read after a failure too, as a status may have arrived before the transfer broke off;
  // answer.status and answer.error can then both be set.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  if (code != CURLE_OK) {
    answer.error = handle_->error[0] != '\0' ? std::string(handle_->error) : std::string(curl_easy_strerror(code));
    answer.untrusted = code == CURLE_PEER_FAILED_VERIFICATION;
  }
  if (received.checksum) {
    // The digest covers whatever body arrived, including an error page or a partial file, so it
    // means the file's content only once status and error have been checked. A Content-Length
    // header takes precedence over the counted bytes.
    answer.sha256 = received.checksum->hex();
    if (!answer.length) answer.length = received.body_bytes;
  }
  // libcurl does not copy the header list, so it is freed only after the transfer.
  curl_slist_free_all(list);
  // Options are set anew for each request; the connection stays open between them.
  curl_easy_reset(curl);
  return answer;
}

DavAnswer DavSession::propfind(const std::string& url, int depth) {
  return perform(url, "PROPFIND", {"Depth: " + std::to_string(depth)});
}

DavAnswer DavSession::mkcol(const std::string& url) { return perform(url, "MKCOL", {}); }

DavAnswer DavSession::put_file(const std::string& url, int fd, std::uint64_t size, const std::vector<std::string>& headers) {
  Source source;
  source.fd = fd;
  source.size = size;
  curl_easy_setopt(handle_->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
  curl_easy_setopt(handle_->curl, CURLOPT_READFUNCTION, read_source);
  curl_easy_setopt(handle_->curl, CURLOPT_READDATA, &source);
  // A file of 65536 bytes keeps libcurl's default buffer; one byte more gets 1 MiB, for fewer and
  // larger reads.
  if (size > 64 * 1024) curl_easy_setopt(handle_->curl, CURLOPT_UPLOAD_BUFFERSIZE, 1024L * 1024);
  DavAnswer answer = perform(url, "PUT", headers);
  answer.source_changed = source.shrank;
  return answer;
}

DavAnswer DavSession::put_bytes(const std::string& url, const std::string& bytes, const std::vector<std::string>& headers) {
  // `size` stays 0 here: read_source takes its end from the string when `bytes` is set.
  Source source{-1, &bytes};
  curl_easy_setopt(handle_->curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(handle_->curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(handle_->curl, CURLOPT_READFUNCTION, read_source);
  curl_easy_setopt(handle_->curl, CURLOPT_READDATA, &source);
  return perform(url, "PUT", headers);
}

DavAnswer DavSession::move(const std::string& from, const std::string& to, bool overwrite) {
  return perform(from, "MOVE", {"Destination: " + to, std::string("Overwrite: ") + (overwrite ? "T" : "F")});
}

DavAnswer DavSession::remove(const std::string& url) { return perform(url, "DELETE", {}); }

DavAnswer DavSession::head(const std::string& url) {
  // Without NOBODY libcurl would wait for the body that Content-Length announces, which a HEAD
  // answer never carries.
  curl_easy_setopt(handle_->curl, CURLOPT_NOBODY, 1L);
  return perform(url, "HEAD", {});
}

DavAnswer DavSession::hash(const std::string& url) {
  curl_easy_setopt(handle_->curl, CURLOPT_HTTPGET, 1L);
  return perform(url, "GET", {});
}

HttpEnd http_end(const DavAnswer& answer) {
  return HttpEnd{answer.status, answer.error, answer.untrusted, answer.retry_after};
}

}  // namespace mirovane
