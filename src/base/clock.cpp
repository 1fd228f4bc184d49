/*
 * Reads the system's real-time clock in whole seconds, unless set_clock has put a function in
 * g_clock to answer instead.
 */
#include "base/clock.hpp"

#include <time.h>

namespace mirovane {
namespace {
std::uint64_t (*g_clock)() = nullptr;
}

std::uint64_t unix_seconds_now() {
  if (g_clock != nullptr) return g_clock();
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec < 0 ? 0 : static_cast<std::uint64_t>(now.tv_sec);
}

void testing::set_clock(std::uint64_t (*clock)()) { g_clock = clock; }

}  // namespace mirovane
