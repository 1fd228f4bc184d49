/*
 * Turns WebKit's hardware acceleration off when /dev/dri shows no render node, and otherwise
 * leaves the policy untouched.
 */
#include "shell/rendering.hpp"

#include <dirent.h>

#include <memory>
#include <string_view>

namespace mirovane {

bool has_gpu_render_node() {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("/dev/dri"), &::closedir);
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    // A name such as renderD128 matches; card0 does not.
    if (std::string_view(entry->d_name).starts_with("renderD")) return true;
  }
  return false;
}

void choose_hardware_acceleration(WebKitSettings* settings) {
  if (!has_gpu_render_node()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace mirovane
