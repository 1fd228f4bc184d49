#include "shell/webview/bridge.hpp"

#include <exception>

#include "base/json.hpp"
#include "shell/commands/commands.hpp"
#include "shell/webview/bridge_request.hpp"
#include "shell/webview/origin.hpp"

namespace mirovane {
namespace {

constexpr char kHandlerName[] = "mirovane";

// Platform workarounds (WebKitGTK 2.50), kept together:
// - webkit_script_message_reply_return_error_message() rejects the page's promise with an
//   Error object, while the page must get the error text as a plain string. The native side
//   therefore always resolves with a tagged reply, {"ok":value} or {"err":"text"}, which the
//   script below turns into a resolution or a rejection with the string.
// - An ArrayBuffer or typed array posted to a handler arrives as a plain object, so the
//   script tags a binary payload ("bytes":true) for the commands' raw-bytes error.
// Remove both when the handler API carries errors and binary payloads faithfully.
constexpr std::string_view kScript = R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.mirovane;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = "@TOKEN@";
  const text = (error) => String(error !== null && typeof error === "object" && "message" in error ? error.message : error);
  const isBytes = (value) => value instanceof ArrayBuffer || ArrayBuffer.isView(value);
  function invoke(command, args = {}) {
    return new Promise((resolve, reject) => {
      try {
        const request = isBytes(args)
          ? { token, command: String(command), bytes: true }
          : { token, command: String(command), args };
        post(stringify(request)).then((reply) => {
          const answer = parse(reply);
          if ("err" in answer) reject(answer.err);
          else resolve(answer.ok);
        }, (error) => reject(text(error)));
      } catch (error) {
        reject(text(error));
      }
    });
  }
  Object.defineProperty(window, "mirovaneBridge", { value: Object.freeze({ invoke }) });
})();
)js";

std::string error_reply(const std::string& text) {
  json::Record reply = json::Record::object();
  reply["err"] = text;
  return json::compact(reply);
}

// Hands the reply text to the page as its string. From bytes with their length: a snapshot's
// reply of megabytes becomes a string several times faster this way than from a C string.
void return_text(JSCContext* context, WebKitScriptMessageReply* reply, std::string text) {
  auto* owned = new std::string(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer data) { delete static_cast<std::string*>(data); }, owned);
  const glib::Object<JSCValue> value(jsc_value_new_string_from_bytes(context, bytes));
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value.get());
}

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // Both are held until the answer is given, which may be after this handler returns.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  auto answer = [context, reply](std::string text) {
    return_text(context, reply, std::move(text));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };
  try {
    bridge->answer(message, answer);
  } catch (const std::exception& error) {  // nothing may leave a C callback by an exception
    answer(error_reply(error.what()));
  }
  return TRUE;
}

}  // namespace

std::string bridge_script(std::string_view token) {
  std::string script(kScript);
  const auto at = script.find("@TOKEN@");
  script.replace(at, 7, token);
  return script;
}

Bridge::Bridge(WebKitWebView* view, std::string script, std::string token, CommandContext& context)
    : view_(view),
      manager_(glib::retain(webkit_web_view_get_user_content_manager(view))),
      token_(std::move(token)),
      context_(&context) {
  const char* allow_list[] = {kAppUriPattern, nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  webkit_user_content_manager_add_script(manager_.get(), user_script);
  webkit_user_script_unref(user_script);
  // Connect before registering, so that no message can arrive unheard.
  message_signal_ = glib::Signal(manager_.get(), "script-message-with-reply-received::mirovane",
                                 G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager_.get(), kHandlerName, nullptr);
}

Bridge::~Bridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_.get(), kHandlerName);
  webkit_user_content_manager_remove_all_scripts(manager_.get());
}

void Bridge::answer(JSCValue* message, std::function<void(std::string)> reply) {
  // WebKit hands every registered handler to every page the view loads and does not say who
  // sent a message: the view's address and this run's token decide.
  const char* uri = webkit_web_view_get_uri(view_);
  if (uri == nullptr || !is_app_uri(uri) || !jsc_value_is_string(message)) return reply(error_reply(kBridgeRefused));
  const glib::CharPtr request_text(jsc_value_to_string(message));
  auto request = read_bridge_request(request_text.get(), token_);
  if (!request) return reply(error_reply(request.error()));
  const std::string name = request->command;
  if (before_command_) before_command_(name);
  // A command that answers later may outlive the bridge: its answer then only settles the
  // page's promise, which needs nothing of the bridge.
  invoke_command(*context_, name, request->payload,
                 [this, alive = std::weak_ptr<int>(alive_), name, reply = std::move(reply)](CommandText answer) {
                   if (!alive.expired() && after_command_) after_command_(name);
                   if (!answer) return reply(error_reply(answer.error()));
                   std::string out;
                   out.reserve(answer->size() + 8);
                   out.append(R"({"ok":)").append(*answer).push_back('}');
                   reply(std::move(out));
                 });
}

}  // namespace mirovane
