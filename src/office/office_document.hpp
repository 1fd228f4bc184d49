// The create_office_document command: a new OpenDocument file in "Documents", queued for upload.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "workspace/snapshot.hpp"

namespace mirovane {

/// The kind as the user gave it, trimmed and ASCII lower-cased: "ods", "sheet" and
/// "spreadsheet" give "spreadsheet"; "odp", "slide" and "presentation" give "presentation";
/// anything else gives "document".
std::string normalize_document_kind(std::string_view kind);

/// Normalises the kind, cleans the title into a free file name in "Documents", writes the
/// package, queues a "file_upload" job and describes the new file.
std::expected<LocalDocument, std::string> create_office_document(const std::string& kind, const std::string& title);

}  // namespace mirovane
