/*
 * Reads the Documents folder out of the text of a user-dirs.dirs file, names the workspace root
 * inside it and creates the folder tree below that root. Only ensure_workspace touches the disk.
 */
#include "workspace/location.hpp"

#include "base/fs.hpp"

namespace mirovane {
namespace {

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// user-dirs.dirs values are shell-quoted: a backslash keeps the character after it.
std::string shell_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end has nothing to keep and stays as a character.
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<std::string> documents_dir_in_user_dirs(std::string_view text, const std::string& home) {
  // Each later line that fits overwrites this, while a malformed one leaves the earlier value
  // standing.
  std::optional<std::string> found;
  std::size_t start = 0;
  // The last line needs no newline: end becomes text.size(), and start then passes it and ends the
  // loop.
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);  // a file saved with CRLF line ends
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blank(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR") continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    // A lone quote is both first and last character, hence the length test.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value == "$HOME") {
      found = home;  // the home folder, as GLib also reads it
    } else if (value.starts_with("$HOME/")) {
      // The prefix is tested before unescaping, so a value starting with "\$HOME" is not expanded.
      const std::string rest = shell_unescape(value.substr(6));
      found = rest.empty() ? home : fs::join(home, rest);
    } else if (value.starts_with("/")) {
      found = shell_unescape(value);
    }
  }
  return found;
}

std::string workspace_root_in(std::string_view documents) { return fs::join(documents, kWorkspaceFolderName); }

std::expected<void, std::string> ensure_workspace(const std::string& root) {
  for (const TreeFolder& folder : kWorkspaceTree) {
    // "Mail" has no kMade and comes into being as the parent of "Mail/Inbox".
    if (!folder.has(kMade)) continue;
    if (auto made = fs::create_dirs(fs::join(root, folder.path)); !made) return made;
  }
  return {};
}

}  // namespace mirovane
