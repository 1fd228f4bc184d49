// Where the web view composites (only with a GPU render node) and where GTK loads GL, never
// against the user's own setting.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "shell/webview/rendering.hpp"


namespace mirovane {
namespace {

namespace fs = std::filesystem;
// Checks how a directory of graphics devices turns into two environment variables, one for
// WebKit's compositing and one for GTK's GL. The fixture gives each test an empty temporary
// directory and clears both variables; the test adds device files, calls choose_compositing and
// reads the variables back. The environment belongs to the whole process, so it is cleared before
// and after each test.
constexpr const char* kVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kGdkGl = "GDK_GL";

class Compositing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dri_ = fs::path(::testing::TempDir()) / ("mirovane-dri-" + std::to_string(::getpid()));
    fs::remove_all(dri_);
    fs::create_directories(dri_);
    g_unsetenv(kVariable);
    g_unsetenv(kGdkGl);
  }
  void TearDown() override {
    g_unsetenv(kVariable);
    g_unsetenv(kGdkGl);
    fs::remove_all(dri_);
  }
  // An ordinary file of one byte stands in for a device, so these tests need neither a GPU nor
  // root.
  void add_device(const std::string& name) { std::ofstream(dri_ / name).put('\0'); }
  std::string dri() const { return dri_.string(); }
  // Reports a missing variable as "(unset)", which keeps it distinct from one set to the empty
  // string, a value the user's-setting test relies on.
  static std::string variable(const char* name = kVariable) {
    const char* value = g_getenv(name);
    return value == nullptr ? "(unset)" : value;
  }

  fs::path dri_;
};

TEST_F(Compositing, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> devices;
    bool gpu;
  };
  const Case cases[] = {
      {{}, false},
      {{"card0"}, false},  // a display controller alone draws nothing
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const auto& c : cases) {
    // Starts every case from an empty directory; otherwise renderD128 from one case would still
    // count in the next.
    fs::remove_all(dri_);
    fs::create_directories(dri_);
    for (const auto& device : c.devices) add_device(device);
    EXPECT_EQ(has_render_node(dri()), c.gpu) << ::testing::PrintToString(c.devices);
  }
  EXPECT_FALSE(has_render_node(dri() + "/missing"));
}

TEST_F(Compositing, WithoutARenderNodeTheViewPaintsWithoutCompositingAndGtkWithoutGl) {
  add_device("card0");
  choose_compositing(dri());
  EXPECT_EQ(variable(), "1");
  EXPECT_EQ(variable(kGdkGl), "disable");
}

TEST_F(Compositing, WithARenderNodeWebKitAndGtkDecide) {
  add_device("renderD128");
  choose_compositing(dri());
  EXPECT_EQ(variable(), "(unset)");
  EXPECT_EQ(variable(kGdkGl), "(unset)");
}

TEST_F(Compositing, TheUsersOwnSettingStands) {
  // A compositing mode the user chose leaves GTK's GL alone too: composited, WebKit may need it.
  for (const char* value : {"0", "1", ""}) {
    g_setenv(kVariable, value, TRUE);
    choose_compositing(dri());
    EXPECT_EQ(variable(), value);
    EXPECT_EQ(variable(kGdkGl), "(unset)");
  }
  // The loop leaves the variable set to an empty string, which counts as a user's choice, so it
  // must be removed before testing GDK_GL alone.
  g_unsetenv(kVariable);
  g_setenv(kGdkGl, "always", TRUE);
  choose_compositing(dri());
  EXPECT_EQ(variable(), "1");
  EXPECT_EQ(variable(kGdkGl), "always");
}

}  // namespace
}  // namespace mirovane
