// The window's built-in 32 pixel icon is the drawing the installed icons come from: the brand
// mark (without its cloud) on a white rounded square, as rsvg-convert renders it at 32 pixels.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "shell/app/icon.hpp"

namespace {

TEST(WindowIcon, MatchesTheIconDrawnFromTheBrandMark) {
  GError* error = nullptr;
  GdkPixbuf* drawn = gdk_pixbuf_new_from_file(MIROVANE_ICON_32, &error);
  ASSERT_NE(drawn, nullptr) << (error ? error->message : "no error");
  ASSERT_EQ(gdk_pixbuf_get_width(drawn), mirovane::kIconSize);
  ASSERT_EQ(gdk_pixbuf_get_height(drawn), mirovane::kIconSize);
  ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
  const guchar* pixels = gdk_pixbuf_get_pixels(drawn);
  const int stride = gdk_pixbuf_get_rowstride(drawn);
  const auto built_in = mirovane::window_icon_rgba();

  // Compared with alpha applied, so that colour under transparent pixels does not count. Both
  // are anti-aliased (4 x 4 samples against exact coverage): edges differ a little, shapes not.
  double total = 0;
  int far_off = 0;
  for (int y = 0; y < mirovane::kIconSize; ++y) {
    for (int x = 0; x < mirovane::kIconSize; ++x) {
      const guchar* a = pixels + y * stride + x * 4;
      const std::uint8_t* b = &built_in[(y * mirovane::kIconSize + x) * 4];
      for (int c = 0; c < 4; ++c) {
        const double va = c == 3 ? a[3] : a[c] * a[3] / 255.0;
        const double vb = c == 3 ? b[3] : b[c] * b[3] / 255.0;
        const double d = std::fabs(va - vb);
        total += d;
        if (d > 96) ++far_off;
      }
    }
  }
  const double mean = total / (mirovane::kIconSize * mirovane::kIconSize * 4);
  EXPECT_LT(mean, 6.0) << "mean difference per channel";
  EXPECT_LE(far_off, 8) << "channels differing by more than 96 of 255";
  g_object_unref(drawn);
}

}  // namespace
