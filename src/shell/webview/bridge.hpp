// The command bridge: the script injected into the app's pages, which gives them
// `window.mirovaneBridge.invoke(command, args)`, and the native end that routes each request
// to the commands and answers it.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/glib.hpp"
#include "shell/commands/context.hpp"

namespace mirovane {

/// The script for the app's pages; `token` is this run's secret, which every request must
/// carry (frames of another origin cannot read it out of the top frame's closure).
std::string bridge_script(std::string_view token);

/// The native end of the bridge, living as long as its view.
class Bridge {
 public:
  /// Injects the script into the top frame of the app's pages and registers the message
  /// handler on the view's content manager. Commands run with `context`, which outlives the
  /// bridge.
  Bridge(WebKitWebView* view, std::string script, std::string token, CommandContext& context);
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  /// Answers one message through `reply`, exactly once, with {"ok":result} or {"err":"text"}:
  /// at once, or later for a command that waits on a desktop service.
  void answer(JSCValue* message, std::function<void(std::string)> reply);

  /// Called with the command's name before each accepted request runs; none by default.
  void set_before_command(std::function<void(std::string_view command)> before) { before_command_ = std::move(before); }
  /// Called with the command's name after each accepted request has run, whatever it gave.
  void set_after_command(std::function<void(std::string_view command)> after) { after_command_ = std::move(after); }

 private:
  WebKitWebView* view_;  // owned by the shell, which destroys the bridge first
  glib::Object<WebKitUserContentManager> manager_;
  std::string token_;
  CommandContext* context_;
  glib::Signal message_signal_;
  std::function<void(std::string_view command)> before_command_;
  std::function<void(std::string_view command)> after_command_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);  // answers given later check it
};

}  // namespace mirovane
