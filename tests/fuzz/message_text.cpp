// The composition of a queued message: any recipient, subject and body the page may send.
// Input: the three texts separated by the byte 0xFF (never part of UTF-8 text).
// The text is exactly "To: ", the trimmed recipient, "Subject: ", the trimmed subject, the
// marker header, an empty line and the body as given; a line break inside a header value
// becomes a space, so the message always reads back as exactly three headers and the body.
#include <algorithm>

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
  const auto one_line = [](std::string value) {
    for (char& c : value) {
      if (c == '\r' || c == '\n') c = ' ';
    }
    return value;
  };
  const std::string to_value = one_line(trimmed(to)), subject_value = one_line(trimmed(subject));
  const std::string expected =
      "To: " + to_value + "\nSubject: " + subject_value + "\nX-Mirovane-Offline: queued\n\n" + std::string(body);
  FUZZ_CHECK(text == expected, fuzz::escaped(text) + "\nexpected " + fuzz::escaped(expected));
  FUZZ_CHECK(is_valid_utf8(text) && text.starts_with("To: "), fuzz::escaped(text));

  // Reading it back as a message file: header lines up to the first empty line, then the body.
  const auto header_end = text.find("\n\n");
  FUZZ_CHECK(header_end != std::string::npos, fuzz::escaped(text));
  const std::string_view headers = std::string_view(text).substr(0, header_end);
  FUZZ_CHECK(std::ranges::count(headers, '\n') == 2 && headers.find('\r') == std::string_view::npos,
             fuzz::escaped(text));
  FUZZ_CHECK(headers == "To: " + to_value + "\nSubject: " + subject_value + "\nX-Mirovane-Offline: queued",
             fuzz::escaped(text));
  FUZZ_CHECK(text.substr(header_end + 2) == body, fuzz::escaped(text));
  return 0;
}
