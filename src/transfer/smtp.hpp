// SMTP submission with libcurl: one connection for every message of a pass, TLS always verified.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/answers.hpp"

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
  // For the answer to QUIT once every message is filed: nothing waits on it any more.
  std::chrono::seconds quit{5};
};

/// One submission session: the connection is opened by the first message and reused by the
/// next ones until the session ends.
class SmtpSession {
 public:
  SmtpSession(SmtpServer server, SmtpLimits limits = {});
  /// Ends the session (see end()).
  ~SmtpSession();
  SmtpSession(const SmtpSession&) = delete;
  SmtpSession& operator=(const SmtpSession&) = delete;

  /// Sends `bytes` (a whole message with CRLF line ends) from `sender` to `recipients`.
  /// `body_out` is called just before the body's last bytes are handed over, so that it can
  /// record that the message is about to be complete; when it returns false, the body is cut
  /// short and the server never takes the message. Says how the submission ended
  /// (smtp_outcome makes its outcome).
  SmtpEnd send(const std::string& sender, const std::vector<std::string>& recipients, const std::string& bytes,
               const std::function<bool()>& body_out);

  /// Ends the connection, waiting for the server's answer to QUIT only as long as
  /// SmtpLimits::quit: a server that stalls there holds nothing.
  void end();

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;
  SmtpServer server_;
  SmtpLimits limits_;
};

/// Connects, greets, secures the connection, authenticates and quits, sending no message.
/// None when the server accepted all of it; otherwise the failure in words (from smtp_outcome).
std::optional<std::string> check_smtp_server(const SmtpServer& server, SmtpLimits limits = {});

}  // namespace mirovane
