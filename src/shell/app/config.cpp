/*
 * Gathers what the shell needs before its window opens. The options come first, from the arguments
 * and one environment variable, and are then copied into the configuration beside the caller's
 * interface files and built-in constants. The bridge secret is drawn last, as the script is built
 * from it, and a failure there or a missing entry page comes back as error text.
 */
#include "shell/app/config.hpp"

#include <cstdlib>
#include <string_view>

#include "base/random.hpp"
#include "mirovane/settings.hpp"
#include "shell/webview/bridge.hpp"
#include "shell/webview/origin.hpp"
#include "shell/webview/sandbox.hpp"

namespace mirovane {

ShellOptions shell_options(int argc, char** argv) {
  ShellOptions options = parse_shell_options(argc, argv).value_or(ShellOptions{});
  // The variable can only switch the option on: "0" or "true" leaves the command line's choice
  // standing.
  if (const char* allow = std::getenv(kAllowUnsandboxedVariable); allow != nullptr && std::string_view(allow) == "1") {
    options.allow_unsandboxed = true;
  }
  return options;
}

std::expected<ShellConfig, std::string> assemble_shell_config(const ShellOptions& options, AssetTable files) {
  if (find_asset(files, "/index.html") == nullptr) return std::unexpected("the interface files have no /index.html");

  ShellConfig config{
      .window = {.label = "main",
                 .title = settings::kProductName,
                 .width = 1280,
                 .height = 820,
                 .min_width = 980,
                 .min_height = 680},
      .identity = {.product_name = settings::kProductName,
                   .version = settings::kVersion,
                   .package_name = settings::kPackageName,
                   .description = settings::kDescription,
                   .author = settings::kAuthor,
                   .app_id = settings::kAppId},
      .icon = window_icon_rgba(),
      .content_security_policy = std::string(kContentSecurityPolicy),
      .files = files,
      .entry_uri = kEntryUri,
      .bridge_token = {},
      .bridge_script = {},
      .options = options,
  };
  // 256 bits from the kernel: frames of another origin must not guess it.
  auto token = random_hex(32);
  if (!token) return std::unexpected("no random bridge secret: " + token.error());
  config.bridge_token = std::move(*token);
  // Reads the secret from the configuration, since the line above has moved it out of `token`.
  config.bridge_script = bridge_script(config.bridge_token);
  return config;
}

}  // namespace mirovane
