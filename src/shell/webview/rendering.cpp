/*
 * Looks for a GPU render node by scanning a device folder and, where there is none, turns
 * compositing off through environment variables.
 */
#include "shell/webview/rendering.hpp"

#include <dirent.h>
#include <glib.h>

#include <memory>
#include <string_view>

namespace mirovane {

namespace {
constexpr const char* kCompositingVariable = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kGdkGlVariable = "GDK_GL";
}

bool has_render_node(const std::string& dri_folder) {
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(dri_folder.c_str()), &::closedir);
  // A folder that is missing or cannot be opened counts as having no render node.
  if (!dir) return false;
  while (const dirent* entry = ::readdir(dir.get())) {
    if (std::string_view(entry->d_name).starts_with("renderD")) return true;
  }
  return false;
}

void choose_compositing(const std::string& dri_folder) {
  if (g_getenv(kCompositingVariable) != nullptr) return;
  if (has_render_node(dri_folder)) return;
  g_setenv(kCompositingVariable, "1", FALSE);
  // With overwrite FALSE, a GDK_GL value already in the environment is kept.
  g_setenv(kGdkGlVariable, "disable", FALSE);
}

}  // namespace mirovane
