/*
 * Answers requests for interface files from a sorted in-memory table of Brotli-compressed entries.
 * lookup_asset drives the rest: it decodes the request path, tries a fixed series of names through
 * find_asset, decompresses the first match and labels it with a content type. Nothing is cached or
 * shared, so each request decompresses its file again.
 */
#include "shell/webview/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

#include "base/text.hpp"

namespace mirovane {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view content_type_for(std::string_view name) {
  // A fixed map rather than the desktop's MIME database, whose answers vary by machine
  // (it names scripts application/javascript, for one).
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kTypes{{
      {"css", "text/css"},
      {"csv", "text/csv"},
      {"gif", "image/gif"},
      {"htm", "text/html"},
      {"html", "text/html"},
      {"ico", "image/vnd.microsoft.icon"},
      {"jpeg", "image/jpeg"},
      {"jpg", "image/jpeg"},
      {"js", "text/javascript"},
      {"json", "application/json"},
      {"map", "application/json"},
      {"mjs", "text/javascript"},
      {"otf", "font/otf"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ttf", "font/ttf"},
      {"txt", "text/plain"},
      {"wasm", "application/wasm"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
  }};
  const auto slash = name.rfind('/');
  const auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  // Only the last path segment is searched, so a dot in a folder name is no extension:
  // "/v1.2/readme" gets the fallback type, while "/v1.2/app.min.JS" is looked up as "js".
  const auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string extension = ascii_lower(base.substr(dot + 1));
  for (const auto& [ext, type] : kTypes) {
    if (ext == extension) return type;
  }
  return "application/octet-stream";
}

std::string percent_decode_lossy(std::string_view text) {
  // By hand: GLib's unescaping refuses malformed escapes, which must pass through as typed.
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be present: a "%4" ending the text is copied as typed. "%41" becomes 4 * 16
    // + 1 = 65, the letter A.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        bytes.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  return utf8_lossy(bytes);
}

const AssetEntry* find_asset(AssetTable table, std::string_view path) {
  // A binary search, so entries in an unsorted table could be missed. lower_bound gives the first
  // path not less than the request, hence the equality check.
  const auto it = std::ranges::lower_bound(table, path, {}, &AssetEntry::path);
  if (it == table.end() || it->path != path) return nullptr;
  return &*it;
}

std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const AssetEntry& entry) {
  std::vector<std::uint8_t> out(entry.size);
  std::size_t decoded = out.size();
  const auto result = BrotliDecoderDecompress(entry.brotli.size(), entry.brotli.data(), &decoded, out.data());
  // decoded goes in as the buffer's capacity and comes back as the bytes written: a longer stream
  // fails in the decoder, a shorter one fails the size comparison.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
    return std::unexpected("cannot decompress " + std::string(entry.path));
  }
  return out;
}

std::expected<Asset, std::string> lookup_asset(AssetTable table, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  const std::string decoded = percent_decode_lossy(path);
  std::string name = decoded.empty() ? std::string("index.html") : decoded;
  if (name.starts_with('/')) name.erase(0, 1);

  // For "/docs/" the names tried are "/docs", "/docs.html", "/docs/index.html" and then the entry
  // page.
  const std::array<std::string, 4> candidates{"/" + name, "/" + name + ".html", "/" + name + "/index.html",
                                              std::string("/index.html")};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = find_asset(table, candidate);
    if (!entry) continue;
    auto bytes = decompress_asset(*entry);
    if (!bytes) continue;  // a file that does not decompress counts as missing
    // Typed by the matched entry, not the request: "/docs" answered from "/docs.html" must be
    // text/html.
    return Asset{std::move(*bytes), content_type_for(entry->path)};
  }
  return std::unexpected("asset not found: " + name);
}

}  // namespace mirovane
