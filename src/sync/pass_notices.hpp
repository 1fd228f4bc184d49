// What a pass leaves for the user to do, as desktop notifications: messages that could not be
// sent (or may not have been), documents that could not be uploaded, conflict copies, settings
// a server refused, a pass that had to stop. Shown by the window while it is not the active one;
// retries and work done need nobody and make none.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sync/outcomes.hpp"
#include "workspace/sync_queue.hpp"

namespace mirovane {

/// One notification. A later pass's notice of the same id replaces the one before.
struct PassNotice {
  std::string id;
  std::string title;
  std::string body;
  std::string view;  // the place in the app a click on it shows ("sync", "settings")
};

/// The ids the notices may have, for withdrawing them all.
inline constexpr std::string_view kPassNoticeIds[] = {"settings", "mail", "documents", "conflicts", "stopped"};

/// The notices for a pass from the jobs it changed (each one's last record) and its report:
/// at most one of each id, the settings first.
std::vector<PassNotice> pass_notices(std::span<const SyncJob> changed, const PassReport& report);

}  // namespace mirovane
