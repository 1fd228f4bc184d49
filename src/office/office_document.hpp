// The create_office_document command: a new OpenDocument file in "Documents", queued for upload.
#pragma once

#include <expected>
#include <string>

#include "workspace/snapshot.hpp"

namespace mirovane {

/// Normalises the kind, cleans the title into a free file name in "Documents", writes the
/// package, queues a "file_upload" job and describes the new file.
std::expected<LocalDocument, std::string> create_office_document(const std::string& kind, const std::string& title);

}  // namespace mirovane
