#include "transfer/smtp.hpp"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/fs.hpp"
#include "transfer/curl_support.hpp"

namespace mirovane {
namespace {

std::string server_url(const SmtpServer& server) {
  const bool ipv6 = server.host.find(':') != std::string::npos;
  const std::string host = ipv6 ? "[" + server.host + "]" : server.host;
  return (server.security == "tls" ? "smtps://" : "smtp://") + host + ":" + std::to_string(server.port);
}

struct Upload {
  const std::string* bytes = nullptr;
  std::size_t offset = 0;
  bool body_out = false;  // the read function has handed over the last byte
  const std::function<void()>* on_body_out = nullptr;
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds before_body{60};
  bool gave_up_before_body = false;
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  const std::size_t room = size * count;
  const std::size_t left = upload->bytes->size() - upload->offset;
  const std::size_t n = std::min(room, left);
  std::memcpy(buffer, upload->bytes->data() + upload->offset, n);
  upload->offset += n;
  // libcurl knows the size and asks no more once it has every byte: the last ones are out now.
  if (upload->offset == upload->bytes->size() && !upload->body_out) {
    upload->body_out = true;
    if (upload->on_body_out != nullptr && *upload->on_body_out) (*upload->on_body_out)();
  }
  return n;
}

// Gives up on a server that has not taken the body's first byte within the limit; after that
// only the reply limit applies.
int progress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* upload = static_cast<Upload*>(data);
  if (upload->offset == 0 && std::chrono::steady_clock::now() - upload->started > upload->before_body) {
    upload->gave_up_before_body = true;
    return 1;
  }
  return 0;
}

void configure(CURL* curl, const SmtpServer& server, const SmtpLimits& limits, const std::string& bundle,
               char* error_buffer) {
  curl_easy_setopt(curl, CURLOPT_URL, server_url(server).c_str());
  curl_easy_setopt(curl, CURLOPT_USE_SSL, server.security == "none" ? static_cast<long>(CURLUSESSL_NONE)
                                                                   : static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_blob blob{const_cast<char*>(bundle.data()), bundle.size(), CURL_BLOB_COPY};
  curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
  if (!server.username.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, server.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, server.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(limits.reply.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
}

// The reply code of the last command, 0 when none came.
long reply_code(CURL* curl) {
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  return code;
}

std::string reason(CURLcode code, const char* buffer) {
  return buffer != nullptr && buffer[0] != '\0' ? std::string(buffer) : std::string(curl_easy_strerror(code));
}

SmtpResult classify(CURLcode code, long reply, const Upload& upload, const char* error_buffer) {
  using Outcome = SmtpResult::Outcome;
  if (code == CURLE_OK) return {Outcome::accepted, "Accepted by the mail server", false, false};
  switch (code) {
    case CURLE_LOGIN_DENIED:
      return {Outcome::failed, "The mail server refused the user name or password", true, true};
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    case CURLE_SSL_CACERT:
#endif
      return {Outcome::failed, "The mail server's certificate is not trusted: " + reason(code, error_buffer), true, true};
    case CURLE_USE_SSL_FAILED:
      return {Outcome::failed, "The mail server does not offer STARTTLS", true, true};
    case CURLE_SSL_CONNECT_ERROR:
      return {Outcome::failed, "A secure connection to the mail server failed: " + reason(code, error_buffer), true, true};
    default:
      break;
  }
  // A reply that refused: the server said so, nothing was accepted.
  if (reply >= 500 && reply < 600) {
    return {Outcome::failed, "The mail server refused the message (" + std::to_string(reply) + "): " +
                                 reason(code, error_buffer), reply == 530 || reply == 535, false};
  }
  if (reply >= 400 && reply < 500) {
    return {Outcome::retry, "The mail server asked to try later (" + std::to_string(reply) + ")", false, false};
  }
  // No reply that settles it: before the body nothing was sent; after it, the server may have
  // the message.
  if (upload.body_out) {
    return {Outcome::unconfirmed,
            "The message was sent but the mail server never confirmed it: " + reason(code, error_buffer), false, false};
  }
  const bool unreachable = code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
                           code == CURLE_OPERATION_TIMEDOUT || upload.gave_up_before_body;
  const std::string why = upload.gave_up_before_body ? std::string("it did not answer in time") : reason(code, error_buffer);
  return {Outcome::retry, "Could not reach the mail server: " + why, false, unreachable};
}

}  // namespace

struct SmtpSession::Handle {
  CURL* curl = nullptr;
  std::string bundle;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);  // says QUIT on an open connection
  }
};

SmtpSession::SmtpSession(SmtpServer server, SmtpLimits limits)
    : handle_(std::make_unique<Handle>()), server_(std::move(server)), limits_(limits) {
  init_curl();
  handle_->curl = curl_easy_init();
  handle_->bundle = trusted_certificates(server_.ca_file);
}

SmtpSession::~SmtpSession() = default;

SmtpResult SmtpSession::send(const std::string& sender, const std::vector<std::string>& recipients,
                             const std::string& bytes, const std::function<void()>& body_out) {
  CURL* curl = handle_->curl;
  if (curl == nullptr) return {SmtpResult::Outcome::retry, "The mail library could not start", false, true};
  // The options are set anew for each message; the connection stays open between them.
  curl_easy_reset(curl);
  handle_->error[0] = '\0';
  configure(curl, server_, limits_, handle_->bundle, handle_->error);
  const std::string from = "<" + sender + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* to = nullptr;
  for (const auto& recipient : recipients) to = curl_slist_append(to, ("<" + recipient + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, to);
  Upload upload{&bytes, 0, false, &body_out, std::chrono::steady_clock::now(), limits_.before_body, false};
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &upload);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl);
  const long reply = reply_code(curl);
  curl_slist_free_all(to);
  return classify(code, reply, upload, handle_->error);
}

std::optional<std::string> check_smtp_server(const SmtpServer& server, SmtpLimits limits) {
  init_curl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string("The mail library could not start");
  char error[CURL_ERROR_SIZE] = {};
  const std::string bundle = trusted_certificates(server.ca_file);
  configure(curl, server, limits, bundle, error);
  // NOOP after the greeting, TLS and AUTH: nothing is sent; the session ends with QUIT.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.before_body.count()));
  const CURLcode code = curl_easy_perform(curl);
  const long reply = reply_code(curl);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK) return std::nullopt;
  Upload none;
  return classify(code, reply, none, error).detail;
}

}  // namespace mirovane
