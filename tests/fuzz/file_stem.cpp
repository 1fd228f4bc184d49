// safe_file_stem: any title the page may send (valid UTF-8), and any bytes besides.
// The stem is a safe single name: only A-Z a-z 0-9 space - _ . , never "/" or NUL, at most 80
// characters, no space at its start and no two spaces in a row; stem + "." + extension never
// names "." or ".."; it depends on the title only (the fallback comes back only for a blank
// title); and for UTF-8 titles it is exactly what the cleaning steps, written out here once
// more, give.
#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "workspace/file_naming.hpp"

using namespace mirovane;

namespace {

bool allowed(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '_' || c == '.';
}

bool white_space(char32_t c) {
  static constexpr char32_t kSet[] = {0x09, 0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                      0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                      0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (const char32_t w : kSet) {
    if (c == w) return true;
  }
  return false;
}

// Scalar values of valid UTF-8, by the lead byte's length (validity checked by the caller).
std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    const int length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    out.push_back(c);
    i += length;
  }
  return out;
}

std::string model_stem(std::string_view title, std::string_view fallback) {
  std::u32string chars = scalars(title);
  std::size_t begin = 0, end = chars.size();
  while (begin < end && white_space(chars[begin])) ++begin;
  while (end > begin && white_space(chars[end - 1])) --end;
  std::string replaced;
  for (std::size_t i = begin; i < end; ++i) {
    const char32_t c = chars[i];
    replaced.push_back(c < 0x80 && allowed(static_cast<char>(c)) ? static_cast<char>(c) : '-');
  }
  std::string joined;
  std::size_t i = 0;
  while (i < replaced.size()) {
    while (i < replaced.size() && replaced[i] == ' ') ++i;
    std::size_t j = i;
    while (j < replaced.size() && replaced[j] != ' ') ++j;
    if (j > i) {
      if (!joined.empty()) joined.push_back(' ');
      joined.append(replaced, i, j - i);
    }
    i = j;
  }
  if (joined.empty()) return std::string(fallback);
  return joined.substr(0, 80);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view title = fuzz::as_text(data, size);
  const std::string stem = safe_file_stem(title, "Untitled");
  const std::string other = safe_file_stem(title, "Untitled message");
  FUZZ_CHECK(stem == other || (stem == "Untitled" && other == "Untitled message"), fuzz::escaped(title));
  FUZZ_CHECK(safe_file_stem(title, "Untitled") == stem, fuzz::escaped(title));

  FUZZ_CHECK(!stem.empty() && stem.size() <= 80, fuzz::escaped(title) + " -> " + fuzz::escaped(stem));
  for (const char c : stem) FUZZ_CHECK(allowed(c), fuzz::escaped(title) + " -> " + fuzz::escaped(stem));
  FUZZ_CHECK(stem.find('/') == std::string::npos && stem.find('\0') == std::string::npos, fuzz::escaped(stem));
  FUZZ_CHECK(stem.front() != ' ' && stem.find("  ") == std::string::npos, fuzz::escaped(stem));
  for (const std::string_view extension : {"odt", "ods", "odp", "eml"}) {
    const std::string name = detail::counted_name(stem, 1, extension);
    FUZZ_CHECK(name != "." && name != ".." && name.find('/') == std::string::npos, fuzz::escaped(name));
    FUZZ_CHECK(name == stem + "." + std::string(extension), fuzz::escaped(name));
  }
  if (is_valid_utf8(title)) {
    FUZZ_CHECK(stem == model_stem(title, "Untitled"), fuzz::escaped(title) + " -> " + fuzz::escaped(stem) +
                                                          ", expected " + fuzz::escaped(model_stem(title, "Untitled")));
  }
  return 0;
}
