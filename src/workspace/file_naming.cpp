/*
 * Turns a user's title into a file stem and finds a free name for a stem in a folder. Both
 * searches try the names of counted_name with n rising from 1. unique_path only looks, so its
 * answer can be taken by the time it is used, while write_unique_file also creates the file and
 * moves on when it loses the name.
 */
#include "workspace/file_naming.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"

namespace mirovane {
namespace {

constexpr std::size_t kMaxStemChars = 80;

bool is_kept(char32_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

std::string safe_file_stem(std::string_view title, std::string_view fallback) {
  const std::string_view trimmed = trim_white_space(title);
  // Replace per scalar value; next_code_point turns each invalid byte into one U+FFFD.
  std::string replaced;
  replaced.reserve(trimmed.size());
  for (std::size_t pos = 0; pos < trimmed.size();) {
    const char32_t c = next_code_point(trimmed, pos);
    // The cast loses nothing, since is_kept passes only ASCII. One byte per character also lets
    // the cut below count bytes as characters.
    replaced.push_back(is_kept(c) ? static_cast<char>(c) : '-');
  }
  // Only the plain space is white space now: collapse its runs and drop it at both ends.
  std::string stem;
  stem.reserve(replaced.size());
  for (const char ch : replaced) {
    // Skipping a space at the start or after another leaves at most one at the end to drop.
    if (ch == ' ' && (stem.empty() || stem.back() == ' ')) continue;
    stem.push_back(ch);
  }
  if (!stem.empty() && stem.back() == ' ') stem.pop_back();
  if (stem.empty()) return std::string(fallback);
  if (stem.size() > kMaxStemChars) stem.resize(kMaxStemChars);
  return stem;
}

std::string detail::counted_name(std::string_view stem, std::uint64_t n, std::string_view extension) {
  std::string name(stem);
  if (n >= 2) name.append(" ").append(std::to_string(n));
  name.append(".").append(extension);
  return name;
}

std::string unique_path(const std::string& folder, std::string_view stem, std::string_view extension) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fs::join(folder, detail::counted_name(stem, n, extension));
    if (!fs::exists(candidate)) return candidate;
  }
}

std::expected<std::string, std::string> write_unique_file(const std::string& folder, std::string_view stem,
                                                          std::string_view extension, std::string_view bytes) {
  for (std::uint64_t n = 1;; ++n) {
    std::string candidate = fs::join(folder, detail::counted_name(stem, n, extension));
    if (fs::exists(candidate)) continue;
    auto written = fs::write_file_new(candidate, bytes);
    // A real error ends the search, as the next name would likely not help; a false result means
    // the name was just taken, and the loop goes on.
    if (!written) return std::unexpected(std::move(written.error()));
    if (*written) return candidate;
  }
}

}  // namespace mirovane
