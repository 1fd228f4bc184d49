#include "shell/webview/sandbox.hpp"

#include <unistd.h>

#include <cstdio>
#include <optional>

#include "base/glib.hpp"

namespace mirovane {
namespace {

// The helpers WebKitGTK runs for its sandbox, at the paths it was built with (Debian's).
constexpr char kBubblewrap[] = "/usr/bin/bwrap";
constexpr char kDBusProxy[] = "/usr/bin/xdg-dbus-proxy";

// The first line of a helper's complaint, without its line end.
std::string first_line(const char* text) {
  std::string line = text != nullptr ? text : "";
  if (const auto end = line.find('\n'); end != std::string::npos) line.resize(end);
  return line;
}

}  // namespace

std::optional<std::string> web_sandbox_unavailable() {
  for (const char* helper : {kBubblewrap, kDBusProxy}) {
    if (::access(helper, X_OK) != 0) return std::string(helper) + " is missing";
  }
  // The namespaces WebKit asks bubblewrap for, around a program that does nothing: without
  // user namespaces (or the rights to make these) bubblewrap refuses here as it would there.
  const char* argv[] = {kBubblewrap, "--die-with-parent", "--unshare-pid", "--unshare-uts", "--unshare-net",
                        "--ro-bind",  "/",                 "/",             "--proc",        "/proc",
                        "--dev",      "/dev",              "--",            "/bin/true",     nullptr};
  char* error_text = nullptr;
  int status = 0;
  GError* raw = nullptr;
  const bool ran = g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &error_text, &status, &raw);
  const glib::Error error(raw);
  const glib::CharPtr complaint(error_text);
  if (!ran) return std::string(kBubblewrap) + " cannot run: " + error->message;
  if (!g_spawn_check_wait_status(status, nullptr)) {
    const std::string why = first_line(complaint.get());
    return std::string(kBubblewrap) + " cannot make the sandbox's namespaces" + (why.empty() ? "" : ": " + why);
  }
  return std::nullopt;
}

std::expected<void, std::string> enable_web_sandbox(WebKitWebContext* context, bool allow_unsandboxed) {
  if (const auto why = web_sandbox_unavailable()) {
    const std::string line = "the web view's sandbox cannot start (" + *why + ")";
    if (!allow_unsandboxed) {
      return std::unexpected(line + "; pass --allow-unsandboxed or set " + kAllowUnsandboxedVariable +
                             "=1 to run without it");
    }
    std::fprintf(stderr, "mirovane-offline-workspace: %s; running without it as allowed\n", line.c_str());
    return {};
  }
  // No extra paths: the pages come from the app's own scheme, served by this process.
  webkit_web_context_set_sandbox_enabled(context, TRUE);
  return {};
}

}  // namespace mirovane
