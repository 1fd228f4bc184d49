// The window icon: the brand mark on a white rounded square, drawn when the program is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace mirovane {

inline constexpr int kIconSize = 32;

/// 32 x 32 pixels, RGBA with 8 bits per channel (not premultiplied), rows top to bottom.
std::span<const std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba();

}  // namespace mirovane
