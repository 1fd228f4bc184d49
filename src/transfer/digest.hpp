// SHA-256 of what the passes send and receive, with the system's cryptography library: its
// digests use the processor's instructions, several times faster than GLib's.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace mirovane {

class Sha256 {
 public:
  Sha256();
  void update(const void* data, std::size_t size);
  /// The digest in lower-case hex; the object is spent afterwards.
  std::string hex();

 private:
  struct Free {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  };
  std::unique_ptr<EVP_MD_CTX, Free> context_;
};

/// The SHA-256 of an open file's content from its start, read in pieces (it may be read while
/// another thread sends the same file); none when it cannot be read.
std::optional<std::string> file_sha256(int fd);

}  // namespace mirovane
