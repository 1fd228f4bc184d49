/*
 * Sets up libcurl once, even when several threads ask together, and builds the certificate bundle
 * from the first system file that can be read.
 */
#include "transfer/curl_support.hpp"

#include <curl/curl.h>

#include <mutex>

#include "base/fs.hpp"

namespace mirovane {

void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trusted_certificates(const std::string& ca_file) {
  std::string bundle;
  for (const char* system : {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt"}) {
    if (auto bytes = fs::read_file(system)) {
      bundle = std::move(*bytes);
      break;
    }
  }
  if (!ca_file.empty()) {
    // The newline keeps two PEM blocks apart when the first file does not end with one.
    if (auto extra = fs::read_file(ca_file)) bundle.append("\n").append(*extra);
  }
  return bundle;
}

}  // namespace mirovane
