// The web process in WebKit's bubblewrap sandbox: its own mount, user, PID, UTS and network
// namespaces, seeing the system's libraries and data but not the user's home.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <optional>
#include <string>

namespace mirovane {

/// The environment variable that, set to 1, lets the app run without the sandbox where the
/// sandbox cannot start (as the option --allow-unsandboxed does).
inline constexpr char kAllowUnsandboxedVariable[] = "MIROVANE_ALLOW_UNSANDBOXED";

/// Why the sandbox cannot start on this machine (bubblewrap or xdg-dbus-proxy missing, no
/// user namespaces for bubblewrap), or none when it can. Runs bubblewrap once, as WebKit will.
std::optional<std::string> web_sandbox_unavailable();

/// Puts every web process of `context` in the sandbox; call before the context has a web
/// view. Where the sandbox cannot start: fails with one line saying why, unless
/// `allow_unsandboxed`, in which case it writes that line to standard error as a warning and
/// leaves the sandbox off.
std::expected<void, std::string> enable_web_sandbox(WebKitWebContext* context, bool allow_unsandboxed);

}  // namespace mirovane
