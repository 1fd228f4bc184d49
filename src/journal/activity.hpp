// The journal's activity area: what the passes did, newest first; it outlasts the jobs.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "journal/journal.hpp"

namespace mirovane {

/// One line of activity: when, which area ("mail", "files"), the direction ("out", "in"), what
/// happened ("sent", "uploaded", "conflict_copy", "failed", ...), the name it concerns and the
/// job it came from.
struct ActivityEntry {
  std::uint64_t at = 0;
  std::string area;
  std::string direction;
  std::string what;
  std::string name;
  std::string job;
};

/// How many lines the journal keeps; older ones go as new ones come.
inline constexpr std::uint64_t kKeptActivity = 500;

JournalArea activity_area();

/// Adds a line (the caller's transaction holds it) and lets the oldest beyond kKeptActivity go.
std::expected<void, std::string> add_activity(const Journal& journal, const ActivityEntry& entry);
/// The newest lines first, at most `limit`.
std::expected<std::vector<ActivityEntry>, std::string> recent_activity(const Journal& journal, std::uint64_t limit);

}  // namespace mirovane
