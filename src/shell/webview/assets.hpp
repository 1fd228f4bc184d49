// The interface files carried in the executable: the table's types and the lookup that
// answers a request path. No GUI dependency, so the lookup is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

/// One embedded file: its absolute path ("/index.html"), its bytes compressed with Brotli,
/// and the size of the original file.
struct AssetEntry {
  std::string_view path;
  std::span<const std::uint8_t> brotli;
  std::size_t size = 0;
};

/// A table sorted by path (byte-wise), as the generator writes it.
using AssetTable = std::span<const AssetEntry>;

/// An answer: the decompressed bytes and their content type.
struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
};

/// The content type for a file name, from its extension ("application/octet-stream" when the
/// extension is not known).
std::string_view content_type_for(std::string_view name);

/// Percent-decodes the text; a "%" not followed by two hex digits stays as it is, and the
/// decoded bytes are read as UTF-8 with each invalid sequence replaced by U+FFFD.
std::string percent_decode_lossy(std::string_view text);

/// The entry with exactly this path, or nullptr.
const AssetEntry* find_asset(AssetTable table, std::string_view path);

/// The entry's bytes, decompressed anew; fails when they do not decompress to its size.
std::expected<std::vector<std::uint8_t>, std::string> decompress_asset(const AssetEntry& entry);

/// Answers a request for the path: the trailing-slash, decoding, ".html", "/index.html" and
/// entry-page steps. Fails with "asset not found: {name}" only when not even "/index.html"
/// can be found and decompressed.
std::expected<Asset, std::string> lookup_asset(AssetTable table, std::string_view path);

}  // namespace mirovane
