/*
 * Answers questions about a file from its name alone. The extension is cut out, lowered and looked
 * up in kFileTypes, and the other functions read the kind or content type from the row found.
 */
#include "workspace/document_kinds.hpp"

#include "base/text.hpp"

namespace mirovane {

std::optional<std::string_view> extension_of(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // ".odt" has no extension, while "Plan." has an empty one, which matches no row.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return file_name.substr(dot + 1);
}

const FileType* file_type_of(std::string_view file_name) {
  const auto extension = extension_of(file_name);
  if (!extension) return nullptr;
  const std::string lower = ascii_lower(*extension);
  for (const FileType& type : kFileTypes) {
    if (type.extension == lower) return &type;
  }
  return nullptr;
}

bool is_document_name(std::string_view file_name) {
  const FileType* type = file_type_of(file_name);
  return type != nullptr && !type->kind.empty();
}

std::string_view document_kind(std::string_view file_name) {
  const FileType* type = file_type_of(file_name);
  // A row without a kind, such as "eml", also gives "document".
  return type != nullptr && !type->kind.empty() ? type->kind : std::string_view("document");
}

std::optional<std::string_view> openable_content_type(std::string_view file_name) {
  const FileType* type = file_type_of(file_name);
  if (type == nullptr) return std::nullopt;
  return type->content_type;
}

}  // namespace mirovane
