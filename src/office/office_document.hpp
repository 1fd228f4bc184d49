// The create_office_document command's work: a new OpenDocument file in "Documents", queued
// for upload.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "workspace/documents.hpp"

namespace mirovane {

/// The kind as the user gave it, trimmed and ASCII lower-cased, read against the office rows
/// of the file-type table (extension, kind or alias): "ods", "sheet" and "spreadsheet" give
/// "spreadsheet"; "odp", "slide" and "presentation" give "presentation"; anything else gives
/// "document".
std::string normalize_document_kind(std::string_view kind);

/// Normalises the kind, cleans the title into a free file name in root/"Documents", writes the
/// package, queues a "file_upload" job and describes the new file. Fails with the first error
/// text met.
std::expected<LocalDocument, std::string> create_office_document(const std::string& root, const std::string& kind,
                                                                 const std::string& title);

}  // namespace mirovane
