#include "mail/message_header.hpp"

#include "base/text.hpp"

namespace mirovane {
namespace {

bool is_control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Where to end the next line of `rest`, which holds at most `budget` bytes: before the last
// space that follows a non-space (so no line is spaces only up to the fold), never at or before
// `min_break`; failing that, at the last character boundary within the budget.
std::size_t fold_point(std::string_view rest, std::size_t budget, std::size_t min_break) {
  for (std::size_t p = budget; p > min_break; --p) {
    if (rest[p] == ' ' && rest[p - 1] != ' ') return p;
  }
  std::size_t p = budget;
  while (p > 1 && is_continuation_byte(rest[p])) --p;
  return p;
}

}  // namespace

std::string header_value(std::string_view value) {
  std::string spaced(value);
  for (char& c : spaced) {
    if (is_control(c)) c = ' ';
  }
  return std::string(trim_white_space(spaced));
}

std::string header_line(std::string_view name, std::string_view value) {
  std::string line;
  line.reserve(name.size() + 2 + value.size());
  line.append(name).append(": ").append(value);
  if (line.size() <= kMaxHeaderLineBytes) return line;

  // Folding by hand: no library at hand writes RFC 5322 headers into a plain LF-joined file.
  std::string out;
  out.reserve(line.size() + line.size() / 64);
  std::string_view rest = line;
  bool first = true;
  while (true) {
    // A continuation line starts with white space: the space folded before, or one added.
    const bool add_space = !first && rest.front() != ' ';
    const std::size_t budget = kMaxHeaderLineBytes - (add_space ? 1 : 0);
    if (add_space) out.push_back(' ');
    if (rest.size() <= budget) {
      out.append(rest);
      return out;
    }
    // The first line keeps "{name}: " whole, so it never ends in the bare field name.
    const std::size_t cut = fold_point(rest, budget, first ? name.size() + 1 : 0);
    out.append(rest.substr(0, cut)).push_back('\n');
    rest.remove_prefix(cut);
    first = false;
  }
}

}  // namespace mirovane
