// The interface-file lookup: any path the web view may request from the app's scheme.
// Every path answers one of the four interface files, byte-identical to its table entry and
// with the entry's type, and it is the entry that the lookup steps (trailing slash,
// percent-decoding, ".html", "/index.html", the entry page) name, decoded here by hand.
#include <array>
#include <vector>

#include "base/text.hpp"
#include "fuzz_support.hpp"
#include "shell/webview/assets.hpp"
#include "shell/webview/interface_files.hpp"

using namespace mirovane;

namespace {

struct File {
  std::string path;
  std::vector<std::uint8_t> bytes;
  std::string_view type;
};

const std::vector<File>& files() {
  static const std::vector<File> all = [] {
    std::vector<File> out;
    for (const AssetEntry& entry : interface_files()) {
      auto bytes = decompress_asset(entry);
      FUZZ_CHECK(bytes.has_value(), std::string(entry.path));
      out.push_back({std::string(entry.path), std::move(*bytes), content_type_for(entry.path)});
    }
    // The page, its script, its style sheet and its icon, and nothing else.
    std::array<int, 4> kinds{};
    for (const File& file : out) {
      if (file.path == "/index.html") ++kinds[0];
      else if (file.path.starts_with("/assets/") && file.path.ends_with(".js")) ++kinds[1];
      else if (file.path.starts_with("/assets/") && file.path.ends_with(".css")) ++kinds[2];
      else if (file.path.ends_with(".svg")) ++kinds[3];
    }
    FUZZ_CHECK(out.size() == 4 && kinds == (std::array<int, 4>{1, 1, 1, 1}), std::to_string(out.size()));
    return out;
  }();
  return all;
}

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const File* find(const std::string& path) {
  for (const File& file : files()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// The lookup steps, written out once more.
const File* expected_file(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string bytes;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] == '%' && i + 2 < path.size() && hex(path[i + 1]) >= 0 && hex(path[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(path[i + 1]) * 16 + hex(path[i + 2])));
      i += 2;
    } else {
      bytes.push_back(path[i]);
    }
  }
  std::string name = utf8_lossy(bytes);
  if (name.empty()) name = "index.html";
  else if (name.front() == '/') name.erase(0, 1);
  for (const std::string& candidate : {"/" + name, "/" + name + ".html", "/" + name + "/index.html"}) {
    if (const File* file = find(candidate)) return file;
  }
  return find("/index.html");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view path = fuzz::as_text(data, size);
  const std::string decoded = percent_decode_lossy(path);
  FUZZ_CHECK(is_valid_utf8(decoded), fuzz::escaped(path));
  if (path.find('%') == std::string_view::npos && is_valid_utf8(path)) FUZZ_CHECK(decoded == path, fuzz::escaped(path));

  const auto answer = lookup_asset(interface_files(), path);
  FUZZ_CHECK(answer.has_value(), fuzz::escaped(path) + "\n" + answer.error());
  const File* expected = expected_file(path);
  FUZZ_CHECK(expected != nullptr, fuzz::escaped(path));
  FUZZ_CHECK(answer->bytes == expected->bytes && answer->content_type == expected->type,
             fuzz::escaped(path) + " -> " + std::string(answer->content_type) + ", expected " + expected->path);
  return 0;
}
