// The queue's jobs as the tests look at them.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "workspace/sync_queue.hpp"

namespace mirovane::test {

/// The jobs of one kind, oldest first (the order they were queued in).
inline std::vector<SyncJob> jobs_of(const std::string& root, std::string_view kind) {
  std::vector<SyncJob> out;
  for (auto& job : read_sync_queue(root)) {
    if (job.kind == kind) out.push_back(std::move(job));
  }
  std::reverse(out.begin(), out.end());
  return out;
}

}  // namespace mirovane::test
