// What the servers' answers mean for a job: one table for SMTP replies by stage, HTTP statuses
// and the transfer library's own failures. The passes turn every answer into an Outcome here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sync/outcomes.hpp"

namespace mirovane {

/// How one SMTP submission ended: the transfer library's result code, the last reply code (0
/// when none came), the stage the dialogue had reached, whether the body was handed over, and
/// the library's own words.
struct SmtpEnd {
  int code = 0;  // CURLcode
  long reply = 0;
  JobStage stage = JobStage::connecting;
  bool body_out = false;
  bool gave_up_before_body = false;  // the server took longer than the limit before the body
  std::string library_text;
};

/// The outcome of a submission. Accepted: done. A refusal at the connection (log-in,
/// certificate, TLS) or of the sender fails as the settings' and stops the rest; a refused
/// recipient or message fails as the message's; a 4xx asks to retry; no reply after the body is
/// unconfirmed; a server that cannot be reached is retried later and stops the rest.
Outcome smtp_outcome(const SmtpEnd& end);

/// How one HTTP request ended: the status (0 when no answer came), the transfer library's
/// failure in words, and the server's Retry-After.
struct HttpEnd {
  long status = 0;
  std::string error;
  bool untrusted = false;  // the server's certificate was refused
  std::optional<std::uint64_t> retry_after;
};

/// The outcome of a WebDAV request that did not succeed; `doing` names it in the words ("the
/// upload", "the conflict copy"). 401 and 403 fail as the settings' and stop the rest; 423, 429
/// and 5xx but 507 retry (after Retry-After, up to its bound); 507 and 413 fail as the file's;
/// no answer retries later and stops the rest; an untrusted certificate fails as the settings'.
Outcome http_outcome(const HttpEnd& end, std::string_view doing);

/// Retry-After's value in seconds: a number of seconds or an HTTP date (then the seconds from
/// `now`); none when it is neither.
std::optional<std::uint64_t> retry_after_seconds(std::string_view value, std::uint64_t now);

}  // namespace mirovane
