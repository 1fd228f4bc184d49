// The app's private scheme: serves the interface files of the table to the web view.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "shell/webview/assets.hpp"

namespace mirovane {

/// Registers the scheme on the context, secure and CORS-enabled (so that the entry page's
/// module script with the crossorigin attribute loads, and the page may fetch an https
/// service or one on the loopback address). The table's files must outlive the context.
/// Pages (text/html answers) carry `content_security_policy` as a header when one is given.
void register_app_scheme(WebKitWebContext* context, AssetTable table,
                         std::optional<std::string> content_security_policy);

}  // namespace mirovane
