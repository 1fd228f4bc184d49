// The documents of the workspace: one file in "Documents" described for the interface.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <string>

#include "base/json.hpp"

namespace mirovane {

struct LocalDocument {
  std::string name;
  std::string kind;
  std::string path;
  std::uint64_t size_bytes = 0;
  std::uint64_t modified_at = 0;
  std::string sync_state;
};

json::Record to_record(const LocalDocument& document);

/// The file at `path` described from its status: its name ("Untitled" when the name is not
/// UTF-8), its kind by extension, its size and modification time, "local_pending".
LocalDocument document_from_status(const std::string& path, const struct stat& st);

/// One file described as a document; the file system's text when its status cannot be read.
std::expected<LocalDocument, std::string> document_from_path(const std::string& path);

/// Renames the document at `path` (by the rule of the desktop commands: inside the workspace
/// after every link, a regular file of a kind the app opens) within its folder. `name` is
/// cleaned as document titles are and keeps the file's extension ("Plan v2" and "Plan v2.odt"
/// both give "Plan v2.odt" for an .odt). An existing name is refused ("A file named X already
/// exists"), never replaced. Returns the renamed document.
std::expected<LocalDocument, std::string> rename_document(const std::string& root, std::string_view path,
                                                          std::string_view name);

}  // namespace mirovane
