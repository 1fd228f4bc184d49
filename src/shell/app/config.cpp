/*
 * Turns the window's option table into GLib's parser entries, reads the parsed values back into
 * ShellOptions, and joins those with the interface files and a fresh secret into the shell's
 * configuration. The first two steps walk the same table and skip the same entry, so a name
 * registered with GLib is also the name looked up later. Assembly gives either a complete
 * configuration or an error text.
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

namespace {

// GLib's own option, which the table lists for the launcher and the help.
constexpr std::string_view kServiceOption = "--gapplication-service";

// "--name" without its dashes.
std::string_view long_name(const WindowOption& option) { return option.name.substr(2); }

}  // namespace

WindowOptionEntries::WindowOptionEntries() {
  // An option stores at most three strings, so this reserve keeps emplace_back from reallocating.
  // A reallocation would move the strings and leave the c_str() pointers of short ones dangling; a
  // fourth text per option needs a larger factor.
  texts_.reserve(kWindowOptions.size() * 3);
  for (const WindowOption& option : kWindowOptions) {
    if (option.name == kServiceOption) continue;
    std::string help(option.help);
    for (char& c : help) {
      if (c == '\n') c = ' ';
    }
    const char* name = texts_.emplace_back(long_name(option)).c_str();
    const char* description = texts_.emplace_back(std::move(help)).c_str();
    const char* value = option.value_name.empty() ? nullptr : texts_.emplace_back(option.value_name).c_str();
    GOptionEntry entry{};
    entry.long_name = name;
    entry.arg = value == nullptr ? G_OPTION_ARG_NONE : G_OPTION_ARG_FILENAME;
    entry.description = description;
    entry.arg_description = value;
    entries_.push_back(entry);
  }
  entries_.push_back(GOptionEntry{});
}

ShellOptions shell_options(GVariantDict* found) {
  ShellOptions options;
  for (const WindowOption& option : kWindowOptions) {
    if (option.name == kServiceOption) continue;
    const std::string name(long_name(option));
    if (option.value_name.empty()) {
      if (g_variant_dict_contains(found, name.c_str())) option.apply(options, {});
      continue;
    }
    const char* value = nullptr;  // a file name: bytes, as given
    // The format borrows the bytes from the dictionary, so value must not be used after the entry
    // is gone. An option that was not given, or is stored as another type than a byte string, is
    // not applied.
    if (g_variant_dict_lookup(found, name.c_str(), "^&ay", &value)) option.apply(options, value);
  }
  // Only the exact text "1" counts: "0", "true" or an empty value changes nothing and does not
  // undo the option.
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
  // Stops before the script is built, since that takes the token.
  if (!token) return std::unexpected("no random bridge secret: " + token.error());
  config.bridge_token = std::move(*token);
  config.bridge_script = bridge_script(config.bridge_token);
  return config;
}

}  // namespace mirovane
