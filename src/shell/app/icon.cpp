/*
 * Computes the icon's pixels from a few shapes in constant expressions. Each pixel is sampled on a
 * 4 x 4 grid; samples inside the rounded square are mapped to the view box and take the colour of
 * the last shape that covers them, or white. Their average gives the pixel's colour and their
 * number its alpha.
 */
#include "shell/app/icon.hpp"

#include <array>

namespace mirovane {
namespace {

struct Colour {
  double r, g, b;
};

// The brand mark's rings and underline in its 128 x 88 view box (the cloud outline is left
// out: at 32 pixels it only muddies the rings).
struct Ring {
  double cx, cy, radius, width;
  Colour colour;
};
struct Bar {
  double x0, x1, y, width;
  Colour colour;
};

constexpr Colour hex(std::uint32_t rgb) {
  return {double((rgb >> 16) & 0xff), double((rgb >> 8) & 0xff), double(rgb & 0xff)};
}

constexpr std::array<Ring, 3> kRings{{
    {35, 36, 13, 8, hex(0x0276b5)},
    {78, 36, 22, 9, hex(0x0a86c8)},
    {106, 39, 13, 8, hex(0x0a86c8)},
}};
constexpr std::array<Bar, 3> kBars{{
    {22, 62, 76, 5, hex(0x0a86c8)},
    {70, 97, 76, 5, hex(0x008777)},
    {104, 116, 76, 5, hex(0xe0a72d)},
}};

constexpr int kSamples = 4;            // per axis, per pixel
// The mark is 27 pixels wide and 18.5625 high, so centring it leaves margins of 2.5 at the left
// and 6.71875 at the top.
constexpr double kScale = 27.0 / 128;  // view-box units to pixels
constexpr double kLeft = (kIconSize - 128 * kScale) / 2;
constexpr double kTop = (kIconSize - 88 * kScale) / 2;
constexpr double kCorner = 7;  // radius of the square's corners, in pixels

constexpr double square(double v) { return v * v; }

// Clamps the point to the inner square from 7 to 25 and measures the distance to it, which rounds
// only the corners: (1, 1) is nearest to (7, 7), and 36 + 36 exceeds 49, so it lies outside.
constexpr bool inside_rounded_square(double x, double y) {
  if (x < 0 || y < 0 || x > kIconSize || y > kIconSize) return false;
  const double cx = x < kCorner ? kCorner : (x > kIconSize - kCorner ? kIconSize - kCorner : x);
  const double cy = y < kCorner ? kCorner : (y > kIconSize - kCorner ? kIconSize - kCorner : y);
  return square(x - cx) + square(y - cy) <= square(kCorner);
}

// Compares squared distances, so no square root is needed; the first ring covers 9 to 17 units
// from its centre.
constexpr bool on_ring(const Ring& ring, double x, double y) {
  const double d2 = square(x - ring.cx) + square(y - ring.cy);
  return d2 >= square(ring.radius - ring.width / 2) && d2 <= square(ring.radius + ring.width / 2);
}

constexpr bool on_bar(const Bar& bar, double x, double y) {
  const double nearest = x < bar.x0 ? bar.x0 : (x > bar.x1 ? bar.x1 : x);
  return square(x - nearest) + square(y - bar.y) <= square(bar.width / 2);
}

constexpr std::array<std::uint8_t, kIconSize * kIconSize * 4> draw_icon() {
  std::array<std::uint8_t, kIconSize * kIconSize * 4> pixels{};
  for (int py = 0; py < kIconSize; ++py) {
    for (int px = 0; px < kIconSize; ++px) {
      double r = 0, g = 0, b = 0, alpha = 0;
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          const double x = px + (sx + 0.5) / kSamples;
          const double y = py + (sy + 0.5) / kSamples;
          if (!inside_rounded_square(x, y)) continue;
          const double vx = (x - kLeft) / kScale;
          const double vy = (y - kTop) / kScale;
          Colour c = hex(0xffffff);
          for (const auto& ring : kRings) {
            // No early exit: where the first two rings overlap, as at (51.75, 36), the later one
            // wins.
            if (on_ring(ring, vx, vy)) c = ring.colour;
          }
          for (const auto& bar : kBars) {
            if (on_bar(bar, vx, vy)) c = bar.colour;
          }
          r += c.r;
          g += c.g;
          b += c.b;
          alpha += 1;
        }
      }
      std::uint8_t* out = &pixels[(py * kIconSize + px) * 4];
      // Dividing by the covered samples alone keeps edge colours undimmed; 8 of 16 give alpha 128.
      // A pixel with none stays all zero, which also avoids dividing by zero.
      if (alpha > 0) {
        out[0] = static_cast<std::uint8_t>(r / alpha + 0.5);
        out[1] = static_cast<std::uint8_t>(g / alpha + 0.5);
        out[2] = static_cast<std::uint8_t>(b / alpha + 0.5);
        out[3] = static_cast<std::uint8_t>(alpha * 255 / (kSamples * kSamples) + 0.5);
      }
    }
  }
  return pixels;
}

// Evaluated by the compiler: the executable carries the finished pixels.
constexpr auto kIcon = draw_icon();

}  // namespace

std::span<const std::uint8_t, kIconSize * kIconSize * 4> window_icon_rgba() { return kIcon; }

}  // namespace mirovane
