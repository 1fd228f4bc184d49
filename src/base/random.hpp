// Secrets from the kernel's random source.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

namespace mirovane {

/// `bytes` bytes from getrandom(2) (the kernel's cryptographic source, waiting for it to be
/// seeded at boot), as lower-case hex. Fails with the "(os error N)" text when the kernel
/// refuses; there is no weaker fallback.
std::expected<std::string, std::string> random_hex(std::size_t bytes);

}  // namespace mirovane
