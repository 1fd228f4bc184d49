// Keeps the web view on the app's origin: every navigation and new-window request is
// decided by decide_navigation; links for the desktop go to its default handler.
#pragma once

#include <webkit2/webkit2.h>

#include <vector>

#include "base/glib.hpp"

namespace mirovane {

class NavigationGuard {
 public:
  explicit NavigationGuard(WebKitWebView* view);
  NavigationGuard(const NavigationGuard&) = delete;
  NavigationGuard& operator=(const NavigationGuard&) = delete;

 private:
  std::vector<glib::Signal> signals_;
};

}  // namespace mirovane
