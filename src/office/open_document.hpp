// Minimal OpenDocument packages (text, spreadsheet, presentation) built in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "workspace/document_kinds.hpp"

namespace mirovane {

/// The row of the file-type table the office writer makes for a kind, compared exactly:
/// "spreadsheet" and "presentation" pick theirs, anything else is a text document.
const FileType& open_document_type(std::string_view kind);

/// The media type of that row.
std::string_view open_document_media_type(std::string_view kind);

/// "ods", "odp" or "odt": the extension of that row.
std::string_view open_document_extension(std::string_view kind);

/// The title with "&", "<", ">", '"' and "'" replaced by their XML entities.
std::string escape_xml(std::string_view text);

/// The whole package as bytes: "mimetype" stored first, then "content.xml", "styles.xml",
/// the "META-INF/" folder and "META-INF/manifest.xml", each dated `unix_time` (UTC).
/// Fails with the ZIP library's error text.
std::expected<std::string, std::string> open_document_package(std::string_view kind, std::string_view title,
                                                              std::uint64_t unix_time);

/// Builds the package dated now and writes it durably at `path`, replacing any file there.
/// Fails with the ZIP library's or the file system's error text; a failed write leaves no
/// partial file behind.
std::expected<void, std::string> create_open_document(const std::string& path, std::string_view kind,
                                                      std::string_view title);

namespace detail {
/// The MS-DOS date and time fields of a Unix time in UTC, clamped to 1980..2107.
struct DosDateTime {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
};
DosDateTime dos_date_time(std::uint64_t unix_time);
}  // namespace detail

}  // namespace mirovane
