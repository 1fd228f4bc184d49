/*
 * Describes a file on disk as a LocalDocument and renames one within its folder.
 * document_from_status fills the record from a status already at hand, and document_from_path
 * fetches that status first. rename_document ends in document_from_path, so its caller gets the
 * renamed file as the disk now shows it.
 */
#include "workspace/documents.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include "base/fs.hpp"
#include "base/text.hpp"
#include "workspace/document_kinds.hpp"
#include "workspace/file_naming.hpp"
#include "workspace/workspace_item.hpp"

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
  // The placeholder replaces only the shown name; the kind below still comes from the real bytes.
  doc.name = !name.empty() && is_valid_utf8(name) ? std::string(name) : std::string("Untitled");
  doc.kind = std::string(document_kind(name));
  doc.path = utf8_lossy(path);
  doc.size_bytes = static_cast<std::uint64_t>(st.st_size);
  // A time before 1970 is negative and would wrap to a huge unsigned number, so it becomes 0.
  doc.modified_at = st.st_mtim.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(st.st_mtim.tv_sec);
  // A starting value: mark_sync_states replaces it when an upload job bears out another state.
  doc.sync_state = "local_pending";
  return doc;
}

std::expected<LocalDocument, std::string> document_from_path(const std::string& path) {
  auto st = fs::status(path);
  if (!st) return std::unexpected(std::move(st.error()));
  return document_from_status(path, *st);
}

std::expected<LocalDocument, std::string> rename_document(const std::string& root, std::string_view path,
                                                          std::string_view name) {
  auto item = resolve_workspace_item(root, path, ItemUse::open);
  if (!item) return std::unexpected(std::move(item.error()));
  const std::string old_name(fs::file_name(item->path));
  // A view into old_name, which therefore has to outlive it unchanged.
  const auto extension = extension_of(old_name).value_or("");
  std::string_view wanted = trim_white_space(name);
  // A typed name that ends in the file's own extension is the same name without it.
  if (!extension.empty() && wanted.size() > extension.size() + 1 &&
      ascii_lower(wanted.substr(wanted.size() - extension.size())) == ascii_lower(extension) &&
      wanted[wanted.size() - extension.size() - 1] == '.') {
    // For an .odt, "Plan v2.ODT" has 11 characters: the last 3 match, the one at index 7 is the
    // dot, and cutting 4 leaves "Plan v2".
    wanted.remove_suffix(extension.size() + 1);
  }
  const std::string stem = safe_file_stem(wanted, "Untitled");
  const std::string new_name = extension.empty() ? stem : stem + "." + std::string(extension);
  // Without this return the rename below would meet the file's own name and fail with EEXIST.
  if (new_name == old_name) return document_from_path(item->path);
  const std::string folder = fs::parent_of(item->path);
  // Both names are resolved against this one descriptor, so old and new stay in the same folder
  // even if its path changes meanwhile.
  fs::Fd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return std::unexpected(fs::os_error_text(errno));
  // Never over another file: the kernel refuses a taken name in the same step.
  if (::renameat2(dir.get(), old_name.c_str(), dir.get(), new_name.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == EEXIST) return std::unexpected("A file named " + new_name + " already exists");
    return std::unexpected(fs::os_error_text(errno));
  }
  return document_from_path(fs::join(folder, new_name));
}

}  // namespace mirovane
