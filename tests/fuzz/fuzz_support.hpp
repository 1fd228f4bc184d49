// Shared by the fuzz targets: a property check that stops the run with a readable message, and
// the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace mirovane::fuzz {

/// A broken property ends the run: libFuzzer keeps the input, the replay test fails.
[[noreturn]] inline void fail(const char* file, int line, const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s\n%s\n", file, line, what, detail.c_str());
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

/// The bytes as a C string literal body, for failure messages.
inline std::string escaped(std::string_view bytes) {
  std::string out;
  for (const unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out.push_back(static_cast<char>(c));
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02x", c);
      out += buffer;
    }
  }
  return out;
}

/// True for the reader's failure form "{message} at line L column C".
inline bool has_position(std::string_view error) {
  const auto at = error.rfind(" at line ");
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = error.substr(at + 9);
  const auto digits = [](std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
  };
  const auto column = rest.find(" column ");
  return column != std::string_view::npos && digits(rest.substr(0, column)) && digits(rest.substr(column + 8));
}

}  // namespace mirovane::fuzz

#define FUZZ_CHECK(condition, detail)                                              \
  do {                                                                             \
    if (!(condition)) ::mirovane::fuzz::fail(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
