/*
 * Computes SHA-256 digests as lowercase hex, from data given in pieces or from an open file read
 * in blocks.
 */
#include "transfer/digest.hpp"

#include <unistd.h>

#include <cerrno>

namespace mirovane {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr); }

void Sha256::update(const void* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }

// Finishes the digest, so no update may follow.
std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xAF gives "af".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

std::optional<std::string> file_sha256(int fd) {
  Sha256 sha;
  char buffer[1 << 17];
  for (off_t at = 0;;) {
    // Reads at its own offset, so the descriptor's position is neither used nor moved.
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return sha.hex();
    at += n;
    sha.update(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace mirovane
