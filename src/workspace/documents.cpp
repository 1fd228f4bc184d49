#include "workspace/documents.hpp"

#include "base/fs.hpp"
#include "base/text.hpp"
#include "workspace/document_kinds.hpp"

namespace mirovane {

json::Record to_record(const LocalDocument& document) {
  json::Record out;
  out["name"] = document.name;
  out["kind"] = document.kind;
  out["path"] = document.path;
  out["size_bytes"] = document.size_bytes;
  out["modified_at"] = document.modified_at;
  out["sync_state"] = document.sync_state;
  return out;
}

LocalDocument document_from_status(const std::string& path, const struct stat& st) {
  const std::string_view name = fs::file_name(path);
  LocalDocument doc;
  doc.name = !name.empty() && is_valid_utf8(name) ? std::string(name) : std::string("Untitled");
  doc.kind = std::string(document_kind(name));
  doc.path = utf8_lossy(path);
  doc.size_bytes = static_cast<std::uint64_t>(st.st_size);
  doc.modified_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  doc.sync_state = "local_pending";
  return doc;
}

std::expected<LocalDocument, std::string> document_from_path(const std::string& path) {
  auto st = fs::status(path);
  if (!st) return std::unexpected(std::move(st.error()));
  return document_from_status(path, *st);
}

}  // namespace mirovane
