#include "office/office_document.hpp"

namespace mirovane {

std::expected<LocalDocument, std::string> create_office_document(const std::string&, const std::string&) {
  return std::unexpected(std::string("create_office_document is not available yet"));
}

}  // namespace mirovane
