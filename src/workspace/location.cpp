#include "workspace/location.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "base/fs.hpp"

namespace mirovane {
namespace {

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

std::string_view trim_blank(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// user-dirs.dirs values are shell-quoted: a backslash keeps the character after it.
std::string shell_unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) ++i;
    out.push_back(s[i]);
  }
  return out;
}

// The value of XDG_DOCUMENTS_DIR in the text of a user-dirs.dirs file. Every line with a
// quoted "$HOME/..." or absolute value replaces what an earlier line gave, and "$HOME/" alone
// names the home folder itself (how the desktop records Documents set to the home folder).
std::optional<std::string> documents_entry(std::string_view text, const std::string& home) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (trim_blank(line.substr(0, eq)) != "XDG_DOCUMENTS_DIR") continue;
    std::string_view value = trim_blank(line.substr(eq + 1));
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.starts_with("$HOME/")) {
      const std::string rest = shell_unescape(value.substr(6));
      found = rest.empty() ? home : fs::join(home, rest);
    } else if (value.starts_with("/")) {
      found = shell_unescape(value);
    }
  }
  return found;
}

}  // namespace

std::optional<std::string> user_documents_dir() {
  const auto home = home_dir();
  if (!home) return std::nullopt;
  std::string config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else {
    config = fs::join(*home, ".config");
  }
  const auto text = fs::read_file(fs::join(config, "user-dirs.dirs"));
  if (!text) return std::nullopt;
  return documents_entry(*text, *home);
}

std::expected<std::string, std::string> workspace_root() {
  const auto documents = user_documents_dir();
  if (!documents) return std::unexpected(std::string("Could not locate the user Documents folder."));
  return fs::join(*documents, kWorkspaceFolderName);
}

std::expected<void, std::string> ensure_workspace(const std::string& root) {
  for (const auto folder : kWorkspaceFolders) {
    if (auto made = fs::create_dirs(fs::join(root, folder)); !made) return made;
  }
  return {};
}

std::expected<std::string, std::string> prepare_workspace() {
  auto root = workspace_root();
  if (!root) return root;
  if (auto made = ensure_workspace(*root); !made) return std::unexpected(std::move(made.error()));
  return root;
}

}  // namespace mirovane
