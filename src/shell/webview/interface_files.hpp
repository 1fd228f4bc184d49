// The table of interface files, generated at build time from the interface build output.
#pragma once

#include "shell/webview/assets.hpp"

namespace mirovane {

/// Every file of the interface, sorted by path; "/index.html" is the entry page.
AssetTable interface_files();

}  // namespace mirovane
