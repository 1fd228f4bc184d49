/*
 * Turns the end of a mail submission or a storage request into an Outcome: done, retry later,
 * failed with what is to blame, or unconfirmed. smtp_outcome looks first at libcurl's result code,
 * then at the server's reply through smtp_refusal, and last at whether the body had gone out.
 * http_outcome goes by the status, or by the certificate flag when no answer came. Both mark the
 * outcome as stopping the rest where the cause would meet the other jobs too, such as a refused
 * log-in. The functions share no state.
 */
#include "transfer/answers.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>

namespace mirovane {
namespace {

Outcome stopping(Outcome outcome) {
  outcome.stops_the_rest = true;
  return outcome;
}

Outcome at(Outcome outcome, JobStage stage) {
  outcome.stage = stage;
  return outcome;
}

std::string code_text(long reply) { return " (" + std::to_string(reply) + ")"; }

// A reply code that refused, by the stage it answered.
Outcome smtp_refusal(const SmtpEnd& end) {
  const long r = end.reply;
  // The 4xx replies are temporary in SMTP, so they lead to a retry at every stage; the other
  // refusals are final.
  const bool later = r >= 400 && r < 500;
  switch (end.stage) {
    case JobStage::none:
    case JobStage::queued:
    case JobStage::connecting:
      if (later) return stopping(retry_later("The mail server asked to try later" + code_text(r), end.library_text));
      // The replies about authentication get words of their own; another refusal here shows its
      // code.
      if (r == 530 || r == 534 || r == 535 || r == 538) {
        return stopping(failed(FailureKind::settings, "The mail server refused the user name or password", end.library_text));
      }
      return stopping(failed(FailureKind::settings, "The mail server refused the connection" + code_text(r), end.library_text));
    case JobStage::sender:
      // The sender is every message's: what refuses it refuses them all.
      if (later) return stopping(retry_later("The mail server asked to try later" + code_text(r), end.library_text));
      // The exception at this stage: the size is this message's own, so the others may still go
      // through.
      if (r == 552) return failed(FailureKind::message, "The message is too large for the mail server" + code_text(r), end.library_text);
      if (r == 530) {
        return stopping(failed(FailureKind::settings, "The mail server wants you to sign in first" + code_text(r), end.library_text));
      }
      return stopping(failed(FailureKind::settings, "The mail server refused the sender address" + code_text(r), end.library_text));
    // From here on a refusal concerns one message, so the rest of the queue is not stopped. A 450
    // for a recipient retries this message, a 550 fails it.
    case JobStage::recipients:
      if (later) return retry_later("The mail server asked to try later" + code_text(r), end.library_text);
      return failed(FailureKind::message, "The mail server refused a recipient" + code_text(r), end.library_text);
    default:
      if (later) return retry_later("The mail server asked to try later" + code_text(r), end.library_text);
      return failed(FailureKind::message, "The mail server refused the message" + code_text(r), end.library_text);
  }
}

}  // namespace

Outcome smtp_outcome(const SmtpEnd& end) {
  const auto code = static_cast<CURLcode>(end.code);
  // Once the body is out, that is the stage recorded, whatever stage the dialogue had noted.
  const JobStage stage = end.body_out ? JobStage::body_sent : end.stage;
  if (code == CURLE_OK) return at(done("Accepted by the mail server"), JobStage::accepted);
  switch (code) {
    // These four codes are settled before any reply code is looked at. They concern the log-in or
    // the secure connection, so the stage is set to connecting and the rest is stopped.
    case CURLE_LOGIN_DENIED:
      return at(stopping(failed(FailureKind::settings, "The mail server refused the user name or password", end.library_text)),
                JobStage::connecting);
    case CURLE_PEER_FAILED_VERIFICATION:
      return at(stopping(failed(FailureKind::settings, "The mail server's certificate is not trusted", end.library_text)),
                JobStage::connecting);
    case CURLE_USE_SSL_FAILED:
      return at(stopping(failed(FailureKind::settings, "The mail server does not offer STARTTLS", end.library_text)),
                JobStage::connecting);
    case CURLE_SSL_CONNECT_ERROR:
      return at(stopping(failed(FailureKind::settings, "A secure connection to the mail server failed", end.library_text)),
                JobStage::connecting);
    default:
      break;
  }
  // A reply that refused: the server said so, nothing was accepted.
  if (end.reply >= 400 && end.reply < 600) return at(smtp_refusal(end), stage);
  // No reply that settles it: before the body nothing was sent; after it, the server may have
  // the message.
  if (end.body_out) {
    // Not a retry, because sending again could deliver the message twice.
    return at(unconfirmed("The message was sent but the mail server never confirmed it; it may have been delivered.",
                          end.library_text),
              JobStage::body_sent);
  }
  // Only a server that could not be reached or kept silent stops the rest. Another failure, such
  // as a connection lost while sending, is retried for this message alone.
  const bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_OPERATION_TIMEDOUT || end.gave_up_before_body;
  Outcome out = retry_later(end.gave_up_before_body ? "The mail server did not answer in time"
                                                    : "Could not reach the mail server",
                            end.library_text);
  out.stops_the_rest = unreachable;
  return at(out, stage);
}

Outcome http_outcome(const HttpEnd& end, std::string_view doing) {
  // Status 0 means no answer came. A certificate that was refused needs the user, while other
  // failures may pass by themselves.
  if (end.status == 0) {
    if (end.untrusted) return stopping(failed(FailureKind::settings, "The storage's certificate is not trusted", end.error));
    return stopping(retry_later("Could not reach the storage", end.error));
  }
  const long s = end.status;
  const std::string status = " (HTTP " + std::to_string(s) + ")";
  if (s == 401 || s == 403) return stopping(failed(FailureKind::settings, "The storage refused the user name or password"));
  // Tested before the 5xx range below, which would otherwise retry it.
  if (s == 507) return failed(FailureKind::file, "Your storage is full");
  if (s == 413) return failed(FailureKind::file, "The file is too large for the storage");
  if (s == 423 || s == 429 || (s >= 500 && s < 600)) {
    Outcome out = retry_later(s == 423 ? "The file is locked on the storage; it will be tried again"
                                       : "The storage asked to try later" + status);
    // Carried along for a locked file as well, not just for 429 and 5xx.
    out.retry_after = end.retry_after;
    // A storage that is down or overloaded would say the same to the others.
    out.stops_the_rest = s != 423;
    return out;
  }
  // Any other status ends here as final for this file, a 404 for example, so call this only for
  // requests that did not succeed.
  return failed(FailureKind::file, "The storage refused " + std::string(doing) + status);
}

std::optional<std::uint64_t> retry_after_seconds(std::string_view value, std::uint64_t now) {
  while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
  // Needed before the digit test, which an empty value would pass, and std::stoull throws on an
  // empty string.
  if (value.empty()) return std::nullopt;
  if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
    // Any number of digits: a value past what the bound allows is the bound.
    if (value.size() > 18) return kMaxRetryAfterSeconds;
    return std::stoull(std::string(value));
  }
  const time_t when = curl_getdate(std::string(value).c_str(), nullptr);
  if (when < 0) return std::nullopt;
  const auto at = static_cast<std::uint64_t>(when);
  // A date already past gives 0; the subtraction is unsigned and would wrap to a huge wait.
  return at > now ? at - now : 0;
}

}  // namespace mirovane
