// SMTP submission with libcurl: one connection for every message of a pass, TLS always verified.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mirovane {

struct SmtpServer {
  std::string host;
  unsigned port = 587;
  std::string security;  // "starttls" (required, never "try"), "tls" (implicit) or "none"
  std::string username;
  std::string password;
  std::string ca_file;   // trusted besides the system's certificates; empty: none
};

struct SmtpLimits {
  std::chrono::seconds connect{30};
  // Until the body starts: a server that does not greet, answer EHLO, TLS or AUTH in time is
  // tried again later.
  std::chrono::seconds before_body{60};
  // For every reply, the final one after the body included: timing out early is how duplicates
  // happen, so this is long.
  std::chrono::seconds reply{300};
};

/// What became of one message, in the words the job shows.
struct SmtpResult {
  enum class Outcome {
    accepted,     // the server took it
    retry,        // nothing was accepted and it may work later: send again when due
    failed,       // refused for good, or the user must act first
    unconfirmed,  // the body went out but no final reply came: the server may have it
  };
  Outcome outcome = Outcome::failed;
  std::string detail;
  bool settings_problem = false;  // authentication, certificate, TLS or the sender: fixed in Settings
  bool connection_problem = false;  // the server was not reached: the others would fare the same
};

/// One submission session: the connection is opened by the first message and reused by the
/// next ones until the session ends.
class SmtpSession {
 public:
  SmtpSession(SmtpServer server, SmtpLimits limits = {});
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  /// Sends `bytes` (a whole message with CRLF line ends) from `sender` to `recipients`.
  /// `body_out` is called once the last byte of the body has been handed over, before the
  /// final reply is waited for.
  SmtpResult send(const std::string& sender, const std::vector<std::string>& recipients, const std::string& bytes,
                  const std::function<void()>& body_out);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  SmtpServer server_;
  SmtpLimits limits_;
};

/// Connects, greets, secures the connection, authenticates and quits, sending no message.
/// None when the server accepted all of it; otherwise the failure in words.
std::optional<std::string> check_smtp_server(const SmtpServer& server, SmtpLimits limits = {});

}  // namespace mirovane
