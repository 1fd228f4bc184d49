// The kinds of files the workspace knows, by extension: one table for what the snapshot lists
// as documents, what the app opens, and what the office writer makes.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace mirovane {

struct FileType {
  std::string_view extension;     // lower case, without the dot
  std::string_view kind;          // the document kind; empty for files that are no documents
  std::string_view content_type;  // the type the app opens the file as
  bool open_document = false;     // made by the office writer
  std::string_view alias = {};    // another word a user may give for the kind
};

inline constexpr std::array<FileType, 7> kFileTypes = {{
    {"odt", "document", "application/vnd.oasis.opendocument.text", true},
    {"ods", "spreadsheet", "application/vnd.oasis.opendocument.spreadsheet", true, "sheet"},
    {"odp", "presentation", "application/vnd.oasis.opendocument.presentation", true, "slide"},
    {"pdf", "pdf", "application/pdf"},
    {"eml", "", "message/rfc822"},
    {"md", "", "text/markdown"},
    {"txt", "", "text/plain"},
}};

/// The extension of a file name: the bytes after the last dot; none when there is no dot or
/// the only dot leads the name.
std::optional<std::string_view> extension_of(std::string_view file_name);

/// The row of the file name's extension, ASCII letters compared in any case; null when none.
const FileType* file_type_of(std::string_view file_name);

/// True for the names the snapshot lists as documents (a row with a kind).
bool is_document_name(std::string_view file_name);

/// The document kind of a file name: its row's kind, "document" for any other name.
std::string_view document_kind(std::string_view file_name);

/// The content type the app opens a file name with, by its extension alone: never taken from
/// the file's content, so a desktop entry or a script named "x.odt" is just an OpenDocument
/// text to its handler.
std::optional<std::string_view> openable_content_type(std::string_view file_name);

}  // namespace mirovane
