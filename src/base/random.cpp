#include "base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "base/fs.hpp"

namespace mirovane {

std::expected<std::string, std::string> random_hex(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  std::size_t filled = 0;
  while (filled < raw.size()) {
    // Requests of 256 bytes or fewer are never cut short once the pool is seeded; a signal
    // may still interrupt the wait for the seeding at boot.
    const ssize_t got = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(fs::os_error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (const unsigned char b : raw) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace mirovane
