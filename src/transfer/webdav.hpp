// WebDAV with libcurl: the requests the files adapter makes of the user's storage folder, over
// one connection kept open between them, TLS always verified.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/answers.hpp"

namespace mirovane {

struct DavServer {
  std::string folder_url;  // the storage folder, ending in "/"
  std::string username;
  std::string password;
  std::string ca_file;  // trusted besides the system's certificates; empty: none
};

/// One answer: the HTTP status (0 when none came), what the caller needs of the headers, and
/// the transport's failure in words when there was one.
struct DavAnswer {
  long status = 0;
  std::string etag;        // the strong form: without "W/"
  bool etag_weak = false;  // the server sent it weak ("W/...")
  std::optional<std::uint64_t> length;
  std::optional<std::uint64_t> retry_after;  // seconds
  std::string error;                         // empty when an answer came
  bool untrusted = false;                    // the server's certificate was refused
  std::string sha256;                        // of the body received (GET)
  bool source_changed = false;               // the file being sent shrank: the body was cut short
};

/// The answer as the table of answers reads it.
HttpEnd http_end(const DavAnswer& answer);

class DavSession {
 public:
  explicit DavSession(DavServer server, std::chrono::seconds connect_limit = std::chrono::seconds(30));
  ~DavSession();
  DavSession(const DavSession&) = delete;
  DavSession& operator=(const DavSession&) = delete;

  /// The address of a name in the storage folder (each segment escaped).
  std::string url_of(const std::string& name) const;
  const std::string& folder_url() const { return server_.folder_url; }

  DavAnswer propfind(const std::string& url, int depth);
  DavAnswer mkcol(const std::string& url);
  /// Streams `size` bytes of the open file `fd` from its start (never read into memory whole)
  /// to `url` with the extra headers ("If-None-Match: *", "If-Match: ..."). A file that holds
  /// fewer bytes by the time they are read is not waited for: the body is cut short at once and
  /// `source_changed` says so.
  DavAnswer put_file(const std::string& url, int fd, std::uint64_t size, const std::vector<std::string>& headers);
  /// PUT of a few bytes held in memory (the check's probe).
  DavAnswer put_bytes(const std::string& url, const std::string& bytes, const std::vector<std::string>& headers);
  DavAnswer move(const std::string& from, const std::string& to, bool overwrite);
  DavAnswer remove(const std::string& url);
  DavAnswer head(const std::string& url);
  /// GET that keeps only the body's SHA-256 and length.
  DavAnswer hash(const std::string& url);

 private:
  struct Handle;
  DavAnswer perform(const std::string& url, const char* method, const std::vector<std::string>& headers);
  std::unique_ptr<Handle> handle_;
  DavServer server_;
  std::chrono::seconds connect_limit_;
};

}  // namespace mirovane
