#include "mail/outbox.hpp"

namespace mirovane {

std::expected<SyncJob, std::string> queue_outbox_message(const std::string&, const std::string&, const std::string&) {
  return std::unexpected(std::string("queue_outbox_message is not available yet"));
}

}  // namespace mirovane
