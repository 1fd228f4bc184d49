// The app's origin and the rules for navigation and for handing links to the desktop.
#include <gtest/gtest.h>

#include "shell/webview/origin.hpp"

namespace mirovane {
namespace {

// Pins down three checks that all go by the text of a URI: whether it is the app's own, whether a
// frame may load it, and what a navigation request leads to. The navigation tests build a request,
// mostly through link(), change one or two fields and compare the verdict: allow, refuse or
// open_externally. Together they expect the app's origin to stay inside the view, and a foreign
// link to leave it only after a suitable user gesture with a permitted scheme.
TEST(AppOrigin, AcceptsOnlyTheAppSchemeOnLocalhost) {
  EXPECT_TRUE(is_app_uri("mirovane://localhost/index.html"));
  EXPECT_TRUE(is_app_uri("mirovane://localhost/"));
  EXPECT_TRUE(is_app_uri("mirovane://localhost"));
  EXPECT_TRUE(is_app_uri("mirovane://localhost/assets/x.js?v=1#top"));
  EXPECT_TRUE(is_app_uri("MIROVANE://localhost/index.html"));
  // The host has to match as a whole: here "localhost" is only the beginning of a longer host
  // name, so a plain prefix test on the URI would wrongly accept it.
  EXPECT_FALSE(is_app_uri("mirovane://localhost.mirovane.example/"));
  // User info and a port are refused even though the host is localhost; the authority must be
  // exactly that one word.
  EXPECT_FALSE(is_app_uri("mirovane://evil@localhost/"));
  EXPECT_FALSE(is_app_uri("mirovane://localhost:8080/"));
  EXPECT_FALSE(is_app_uri("mirovane://other/index.html"));
  EXPECT_FALSE(is_app_uri("mirovane:///index.html"));
  EXPECT_FALSE(is_app_uri("http://localhost/index.html"));
  EXPECT_FALSE(is_app_uri("https://portal.mirovane.example/"));
  EXPECT_FALSE(is_app_uri("file:///index.html"));
  EXPECT_FALSE(is_app_uri("about:blank"));
  EXPECT_FALSE(is_app_uri(""));
}

TEST(AppOrigin, FramesMayLoadTheAppAndDocumentsOfItsOrigin) {
  EXPECT_TRUE(may_load_in_frame("mirovane://localhost/index.html"));
  EXPECT_TRUE(may_load_in_frame("about:blank"));
  EXPECT_TRUE(may_load_in_frame("about:srcdoc"));
  // A blob URI carries the origin that created it after "blob:", so this one belongs to the app,
  // while the https one below is refused for its foreign origin.
  EXPECT_TRUE(may_load_in_frame("blob:mirovane://localhost/0d1f6a52-6f43-4c55-9c6b-bd39c3bd0b0e"));
  EXPECT_FALSE(may_load_in_frame("blob:https://mirovane.example/0d1f6a52"));
  EXPECT_FALSE(may_load_in_frame("data:text/html,<p>hi</p>"));
  EXPECT_FALSE(may_load_in_frame("http://127.0.0.1:8080/"));
  EXPECT_FALSE(may_load_in_frame("https://mirovane.example/"));
  EXPECT_FALSE(may_load_in_frame("file:///etc/passwd"));
  EXPECT_FALSE(may_load_in_frame("about:config"));
}

// Builds a plain primary-button click in the same window with no modifier keys, which tests then
// alter one field at a time. The request is given a string_view, so the text behind uri should
// outlive the request; the callers pass string literals.
NavigationRequest link(std::string_view uri) {
  return {.uri = uri, .new_window = false, .link_click = true, .mouse_button = 1};
}

TEST(Navigation, StaysOnTheAppsOrigin) {
  EXPECT_EQ(decide_navigation(link("mirovane://localhost/index.html")), NavigationVerdict::allow);
  // Only uri is set, so the other fields keep their defaults. The app's origin is allowed without
  // any click, and the same kind of request to a foreign address below is refused.
  NavigationRequest script_navigation{.uri = "mirovane://localhost/other"};
  EXPECT_EQ(decide_navigation(script_navigation), NavigationVerdict::allow);
  EXPECT_EQ(decide_navigation(link("https://mirovane.example/")), NavigationVerdict::refuse);
  EXPECT_EQ(decide_navigation(link("data:text/html,x")), NavigationVerdict::refuse);
  NavigationRequest away{.uri = "https://mirovane.example/"};
  EXPECT_EQ(decide_navigation(away), NavigationVerdict::refuse);
}

TEST(Navigation, BlankTargetLinksWithTheFourSchemesGoToTheDesktop) {
  for (const auto uri : {"http://mirovane.example/", "https://mirovane.example/a?b", "mailto:team@mirovane.example",
                         "tel:+15550100", "HTTPS://mirovane.example/"}) {
    SCOPED_TRACE(uri);
    auto request = link(uri);
    request.new_window = true;
    EXPECT_EQ(decide_navigation(request), NavigationVerdict::open_externally);
    // Button 0 means that no mouse button was involved, so the gesture check has to accept 0 as
    // well as 1.
    request.mouse_button = 0;  // activated from the keyboard
    EXPECT_EQ(decide_navigation(request), NavigationVerdict::open_externally);
  }
}

TEST(Navigation, CtrlOrShiftClicksGoToTheDesktop) {
  auto ctrl = link("https://mirovane.example/");
  ctrl.ctrl = true;
  EXPECT_EQ(decide_navigation(ctrl), NavigationVerdict::open_externally);
  auto shift = link("mailto:team@mirovane.example");
  shift.shift = true;
  EXPECT_EQ(decide_navigation(shift), NavigationVerdict::open_externally);
  // An app link clicked with Ctrl stays in the app.
  auto own = link("mirovane://localhost/index.html");
  // Ctrl sends a foreign link to the desktop, but for the app's own address the origin decides
  // first and the verdict stays allow.
  own.ctrl = true;
  EXPECT_EQ(decide_navigation(own), NavigationVerdict::allow);
}

TEST(Navigation, EverythingElseIsRefused) {
  // Each request from here to the file link has a gesture or target that would otherwise open
  // externally, plus one thing that spoils it: Alt, Meta, button 2, button 3, or a scheme outside
  // the four.
  auto alt = link("https://mirovane.example/");
  alt.new_window = true;
  alt.alt = true;
  EXPECT_EQ(decide_navigation(alt), NavigationVerdict::refuse);
  auto meta = link("https://mirovane.example/");
  meta.ctrl = true;
  meta.meta = true;
  EXPECT_EQ(decide_navigation(meta), NavigationVerdict::refuse);
  auto middle = link("https://mirovane.example/");
  middle.new_window = true;
  middle.mouse_button = 2;
  EXPECT_EQ(decide_navigation(middle), NavigationVerdict::refuse);
  auto secondary = link("https://mirovane.example/");
  secondary.ctrl = true;
  secondary.mouse_button = 3;
  EXPECT_EQ(decide_navigation(secondary), NavigationVerdict::refuse);
  auto other_scheme = link("ftp://mirovane.example/file");
  other_scheme.new_window = true;
  EXPECT_EQ(decide_navigation(other_scheme), NavigationVerdict::refuse);
  auto file = link("file:///etc/passwd");
  file.ctrl = true;
  EXPECT_EQ(decide_navigation(file), NavigationVerdict::refuse);
  // Windows opened by script, form submissions and new windows of the app itself.
  NavigationRequest opened{.uri = "https://mirovane.example/", .new_window = true};
  EXPECT_EQ(decide_navigation(opened), NavigationVerdict::refuse);
  // Button 1 and a new window match an accepted link click; link_click being false is all that
  // makes this one refused.
  NavigationRequest form{.uri = "https://mirovane.example/", .new_window = true, .link_click = false, .mouse_button = 1};
  EXPECT_EQ(decide_navigation(form), NavigationVerdict::refuse);
  // Being on the app's origin is not enough for a new window: with new_window set, the address
  // that is allowed in place is refused, and it is not handed to the desktop either.
  auto own_window = link("mirovane://localhost/index.html");
  own_window.new_window = true;
  EXPECT_EQ(decide_navigation(own_window), NavigationVerdict::refuse);
}

}  // namespace
}  // namespace mirovane
