/*
 * Turns a loosely written kind into one the office writer knows, and creates a new document:
 * package in memory, file under a free name, then the upload job that names it.
 */
#include "office/office_document.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "office/open_document.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

std::string normalize_document_kind(std::string_view kind) {
  // For example, " ODS " becomes "ods", which matches the spreadsheet row by its extension.
  const std::string lower = ascii_lower(trim_white_space(kind));
  for (const FileType& type : kFileTypes) {
    if (!type.open_document) continue;
    // The test for an empty alias keeps an empty kind from matching a row that has none; it falls
    // through to "document".
    if (lower == type.extension || lower == type.kind || (!type.alias.empty() && lower == type.alias)) {
      return std::string(type.kind);
    }
  }
  return "document";
}

std::expected<LocalDocument, std::string> create_office_document(const std::string& root, const std::string& kind,
                                                                 const std::string& title) {
  const std::string normalized = normalize_document_kind(kind);
  const std::string stem = safe_file_stem(title, "Untitled");

  // The whole package is built before the file is claimed, so a failure never leaves a part.
  auto package = open_document_package(normalized, stem, unix_seconds_now());
  if (!package) return std::unexpected(std::move(package.error()));
  auto path = write_unique_file(fs::join(root, "Documents"), stem, open_document_extension(normalized), *package);
  if (!path) return std::unexpected(std::move(path.error()));

  SyncJob upload;
  upload.kind = std::string(kFileUploadKind);
  // Taken from the written path, since the free name may differ from the stem; the title below is
  // built from it.
  upload.document = std::string(fs::file_name(*path));
  upload.title = "Upload " + upload.document;
  upload.detail = "Created offline and waiting for Mirovane Files sync.";
  auto job = append_sync_job(root, std::move(upload));
  if (!job) return std::unexpected(std::move(job.error()));
  return document_from_path(*path);
}

}  // namespace mirovane
