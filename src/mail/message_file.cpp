#include "mail/message_file.hpp"

#include "base/text.hpp"

namespace mirovane {

// By hand: the format is this workspace's own (LF lines, raw UTF-8 values), which a MIME parser
// would read as a wire message and decode differently.
std::expected<MessageFile, std::string> parse_message_file(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(std::string("The message file is not UTF-8 text"));
  const auto end = text.starts_with("\n") ? 0 : text.find("\n\n");
  if (end == std::string_view::npos) return std::unexpected(std::string("The message file has no blank line after its headers"));
  MessageFile out;
  out.body = std::string(text.substr(end == 0 ? 1 : end + 2));
  std::string_view headers = text.substr(0, end);
  std::string name, value;
  const auto flush = [&] {
    if (name == "To") out.to = value;
    else if (name == "Subject") out.subject = value;
    else if (name == "X-Mirovane-Offline") out.marker = value;
    name.clear();
    value.clear();
  };
  std::size_t start = 0;
  while (start < headers.size()) {
    auto stop = headers.find('\n', start);
    if (stop == std::string_view::npos) stop = headers.size();
    const std::string_view line = headers.substr(start, stop - start);
    start = stop + 1;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      value.append(line);  // a folded line: its line feed goes, its white space stays
      continue;
    }
    flush();
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    name = std::string(line.substr(0, colon));
    value = std::string(trim_white_space(line.substr(colon + 1)));
  }
  flush();
  return out;
}

}  // namespace mirovane
