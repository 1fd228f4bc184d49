// The system clock as whole seconds since 1970, with a seam for tests.
#pragma once

#include <cstdint>

namespace mirovane {

/// Whole seconds since 1970-01-01 00:00:00 UTC, the fraction dropped; 0 before 1970.
std::uint64_t unix_seconds_now();

namespace testing {
/// Replaces the clock; nullptr restores the system clock.
void set_clock(std::uint64_t (*clock)());
}  // namespace testing

}  // namespace mirovane
