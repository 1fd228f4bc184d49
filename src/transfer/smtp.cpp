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
  bool body_out = false;  // the body's last bytes have been handed over
  const std::function<bool()>* on_body_out = nullptr;
  std::chrono::steady_clock::time_point started;
  std::chrono::seconds before_body{60};
  bool gave_up_before_body = false;
  JobStage stage = JobStage::connecting;  // the command the dialogue has reached
};

std::size_t read_body(char* buffer, std::size_t size, std::size_t count, void* data) {
  auto* upload = static_cast<Upload*>(data);
  const std::size_t room = size * count;
  const std::size_t left = upload->bytes->size() - upload->offset;
  const std::size_t n = std::min(room, left);
  // libcurl knows the size and asks no more once it has every byte: before it gets the last ones
  // the job says the body is out, and a job that cannot say so cuts the body short.
  if (n > 0 && n == left && !upload->body_out) {
    if (upload->on_body_out != nullptr && *upload->on_body_out && !(*upload->on_body_out)()) return CURL_READFUNC_ABORT;
    upload->body_out = true;
  }
  std::memcpy(buffer, upload->bytes->data() + upload->offset, n);
  upload->offset += n;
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

// Follows the commands sent, for the stage a refusal answered. Only a command's first words are
// looked at (a log-in's encoded lines never hold a space, so they match none).
int on_debug(CURL*, curl_infotype type, char* data, std::size_t size, void* user) {
  if (type != CURLINFO_HEADER_OUT) return 0;
  auto* upload = static_cast<Upload*>(user);
  const std::string_view line(data, size);
  if (line.starts_with("MAIL FROM:")) upload->stage = JobStage::sender;
  else if (line.starts_with("RCPT TO:")) upload->stage = JobStage::recipients;
  else if (line.starts_with("DATA\r\n")) upload->stage = JobStage::data;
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

}  // namespace

struct SmtpSession::Handle {
  CURL* curl = nullptr;
  std::string bundle;
  char error[CURL_ERROR_SIZE] = {};
  bool open = false;  // the last message left the connection open
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

SmtpSession::SmtpSession(SmtpServer server, SmtpLimits limits)
    : handle_(std::make_unique<Handle>()), server_(std::move(server)), limits_(limits) {
  init_curl();
  handle_->curl = curl_easy_init();
  handle_->bundle = trusted_certificates(server_.ca_file);
}

SmtpSession::~SmtpSession() { end(); }

SmtpEnd SmtpSession::send(const std::string& sender, const std::vector<std::string>& recipients,
                          const std::string& bytes, const std::function<bool()>& body_out) {
  CURL* curl = handle_->curl;
  if (curl == nullptr) return SmtpEnd{CURLE_FAILED_INIT, 0, JobStage::connecting, false, false, "The mail library could not start"};
  // The options are set anew for each message; the connection stays open between them.
  curl_easy_reset(curl);
  handle_->error[0] = '\0';
  configure(curl, server_, limits_, handle_->bundle, handle_->error);
  const std::string from = "<" + sender + ">";
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, from.c_str());
  curl_slist* to = nullptr;
  for (const auto& recipient : recipients) to = curl_slist_append(to, ("<" + recipient + ">").c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, to);
  Upload upload;
  upload.bytes = &bytes;
  upload.on_body_out = &body_out;
  upload.started = std::chrono::steady_clock::now();
  upload.before_body = limits_.before_body;
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, read_body);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &upload);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // The debug function sees the commands (it replaces the verbose output, which goes nowhere).
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, on_debug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &upload);
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  const CURLcode code = curl_easy_perform(curl);
  const long reply = reply_code(curl);
  curl_slist_free_all(to);
  handle_->open = code == CURLE_OK;
  return SmtpEnd{static_cast<int>(code), reply, upload.stage, upload.body_out, upload.gave_up_before_body,
                 code == CURLE_OK ? std::string() : reason(code, handle_->error)};
}

void SmtpSession::end() {
  CURL* curl = handle_ ? handle_->curl : nullptr;
  if (curl == nullptr) return;
  // A last NOOP on the open connection that may not be kept: libcurl then says QUIT with this
  // request's own limit for the answer (the handle's cleanup would wait minutes for it).
  if (handle_->open) {
    curl_easy_reset(curl);
    handle_->error[0] = '\0';
    SmtpLimits closing = limits_;
    closing.reply = limits_.quit;
    configure(curl, server_, closing, handle_->bundle, handle_->error);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits_.quit.count()));
    (void)curl_easy_perform(curl);
  }
  curl_easy_cleanup(curl);
  handle_->curl = nullptr;
  handle_->open = false;
}

std::optional<std::string> check_smtp_server(const SmtpServer& server, SmtpLimits limits) {
  init_curl();
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return std::string("The mail library could not start");
  char error[CURL_ERROR_SIZE] = {};
  const std::string bundle = trusted_certificates(server.ca_file);
  configure(curl, server, limits, bundle, error);
  // NOOP after the greeting, TLS and AUTH: nothing is sent; the session ends with QUIT, within
  // the check's own limit (the connection is not kept).
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "NOOP");
  curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(limits.before_body.count()));
  const CURLcode code = curl_easy_perform(curl);
  const long reply = reply_code(curl);
  curl_easy_cleanup(curl);
  if (code == CURLE_OK) return std::nullopt;
  const Outcome outcome = smtp_outcome(SmtpEnd{static_cast<int>(code), reply, JobStage::connecting, false, false, reason(code, error)});
  return outcome.library_text.empty() ? outcome.detail : outcome.detail + ": " + outcome.library_text;
}

}  // namespace mirovane
