// The composition of a queued message: any recipient, subject and body the page may send.
// Input: the three texts separated by the byte 0xFF (never part of UTF-8 text).
// The text is "To: ", the recipient, "Subject: ", the subject, the marker header, an empty
// line and the body as given. In a header value every control character becomes a space and
// White_Space is trimmed off the ends; a header line longer than 998 bytes is folded (a line
// feed before a space, or before an added space at a character boundary). So the message
// always reads back as exactly three headers, each unfolding to its value, and the body.
#include <algorithm>
#include <vector>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "mail/outbox.hpp"

using namespace mirovane;

namespace {

bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Trims White_Space off valid UTF-8, decoding whole sequences from either end.
std::string trimmed(std::string_view text) {
  const auto decode_at = [&](std::size_t i, std::size_t length) {
    const auto b = static_cast<unsigned char>(text[i]);
    char32_t c = length == 1 ? b : length == 2 ? (b & 0x1F) : length == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return c;
  };
  const auto length_at = [&](std::size_t i) -> std::size_t {
    const auto b = static_cast<unsigned char>(text[i]);
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  };
  std::size_t begin = 0, end = text.size();
  while (begin < end && white_space(decode_at(begin, length_at(begin)))) begin += length_at(begin);
  while (end > begin) {
    std::size_t start = end - 1;
    while ((static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    if (!white_space(decode_at(start, end - start))) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    const auto cut = i < 2 ? input.find('\xFF') : std::string_view::npos;
    parts[i] = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  const auto [to, subject, body] = parts;
  // The bridge hands over only valid UTF-8.
  if (!is_valid_utf8(to) || !is_valid_utf8(subject) || !is_valid_utf8(body)) return 0;

  const std::string text = queued_message_text(to, subject, body);
  const auto clean = [](std::string_view value) {
    std::string spaced(value);
    for (char& c : spaced) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    }
    return trimmed(spaced);
  };
  const std::string fields[3] = {"To: " + clean(to), "Subject: " + clean(subject), "X-Mirovane-Offline: queued"};
  FUZZ_CHECK(is_valid_utf8(text) && text.starts_with("To: "), fuzz::escaped(text));

  // Reading it back as a message file: header lines up to the first empty line, then the body.
  const auto header_end = text.find("\n\n");
  FUZZ_CHECK(header_end != std::string::npos, fuzz::escaped(text));
  FUZZ_CHECK(text.substr(header_end + 2) == body, fuzz::escaped(text));
  const std::string_view headers = std::string_view(text).substr(0, header_end);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const auto nl = headers.find('\n', start);
    lines.push_back(headers.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Unfolding: a line that starts with a space continues the field before it; that space is
  // the value's own when the value has one there, otherwise the fold added it.
  std::size_t field = 0;
  std::size_t folds[3] = {0, 0, 0};
  std::string unfolded;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    FUZZ_CHECK(!line.empty() && line.size() <= 998 && is_valid_utf8(line), fuzz::escaped(text));
    FUZZ_CHECK(std::ranges::none_of(line, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }),
               fuzz::escaped(text));
    if (line.front() != ' ') {
      if (i > 0) {
        FUZZ_CHECK(field < 2 && unfolded == fields[field], fuzz::escaped(text) + "\nexpected " + fields[field]);
        ++field;
      }
      unfolded = line;
    } else {
      FUZZ_CHECK(i > 0, fuzz::escaped(text));
      const bool own_space = unfolded.size() < fields[field].size() && fields[field][unfolded.size()] == ' ';
      unfolded += own_space ? line : line.substr(1);
      ++folds[field];
    }
  }
  FUZZ_CHECK(field == 2 && unfolded == fields[2], fuzz::escaped(text));
  // A header line that fits is never folded.
  for (int f = 0; f < 3; ++f) FUZZ_CHECK(fields[f].size() > 998 || folds[f] == 0, fuzz::escaped(text));
  return 0;
}
