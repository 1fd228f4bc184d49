// What the SMTP and WebDAV clients share of libcurl: its one-time set-up and the certificates
// they trust.
#pragma once

#include <string>

namespace mirovane {

/// curl_global_init, once per process.
void init_curl();

/// The system's certificates and `ca_file` (when given) in one PEM bundle: libcurl takes one.
std::string trusted_certificates(const std::string& ca_file);

}  // namespace mirovane
