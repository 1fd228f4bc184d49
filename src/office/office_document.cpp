#include "office/office_document.hpp"

#include "base/clock.hpp"
#include "base/fs.hpp"
#include "base/text.hpp"
#include "office/file_naming.hpp"
#include "office/open_document.hpp"
#include "workspace/location.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

std::string normalize_document_kind(std::string_view kind) {
  const std::string lower = ascii_lower(trim_white_space(kind));
  if (lower == "ods" || lower == "sheet" || lower == "spreadsheet") return "spreadsheet";
  if (lower == "odp" || lower == "slide" || lower == "presentation") return "presentation";
  return "document";
}

std::expected<LocalDocument, std::string> create_office_document(const std::string& kind, const std::string& title) {
  auto root = prepare_workspace();
  if (!root) return std::unexpected(std::move(root.error()));
  const std::string normalized = normalize_document_kind(kind);
  const std::string stem = safe_file_stem(title, "Untitled");

  // The whole package is built before the file is claimed, so a failure never leaves a part.
  auto package = open_document_package(normalized, stem, unix_seconds_now());
  if (!package) return std::unexpected(std::move(package.error()));
  auto path = write_unique_file(fs::join(*root, "Documents"), stem, open_document_extension(normalized), *package);
  if (!path) return std::unexpected(std::move(path.error()));

  auto job = append_sync_job(*root, "file_upload", "Upload " + std::string(fs::file_name(*path)),
                             "Created offline and waiting for Mirovane Files sync.");
  if (!job) return std::unexpected(std::move(job.error()));
  return document_from_path(*path);
}

}  // namespace mirovane
