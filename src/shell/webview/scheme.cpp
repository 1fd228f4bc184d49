#include "shell/webview/scheme.hpp"

#include <gio/gio.h>

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/glib.hpp"
#include "shell/webview/origin.hpp"

namespace mirovane {
namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  const glib::Error error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// What the handler keeps: its own view of the table (the files themselves are static) and
// the pages' policy.
struct Served {
  AssetTable table;
  std::optional<std::string> content_security_policy;
};

void answer(WebKitURISchemeRequest* request, const Served& served) {
  const AssetTable& table = served.table;
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = lookup_asset(table, path ? path : "");
  if (!asset) {
    finish_with_error(request, asset.error().c_str());
    return;
  }
  // The stream reads the decompressed buffer in place and frees it with the bytes.
  using Buffer = std::vector<std::uint8_t>;
  auto buffer = std::make_unique<Buffer>(std::move(asset->bytes));
  const glib::Bytes bytes(g_bytes_new_with_free_func(
      buffer->data(), buffer->size(), [](gpointer owned) { delete static_cast<Buffer*>(owned); }, buffer.get()));
  buffer.release();  // now the bytes' own
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes.get()));
  const glib::Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const glib::Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  const std::string type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // The type as a header too, so that the page's fetch() sees it; pages also carry the
  // content-security policy (a header: a policy in a meta element cannot forbid framing).
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  if (served.content_security_policy && type.starts_with("text/html")) {
    soup_message_headers_replace(headers, "Content-Security-Policy", served.content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Every request is finished, whatever happens; nothing may leave a C callback by an exception.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  try {
    answer(request, *static_cast<const Served*>(data));
  } catch (const std::exception& error) {
    finish_with_error(request, error.what());
  }
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, AssetTable table,
                         std::optional<std::string> content_security_policy) {
  const std::string scheme(kAppScheme);
  // Freed with the context.
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request,
                                         new Served{table, std::move(content_security_policy)},
                                         [](gpointer owned) { delete static_cast<Served*>(owned); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace mirovane
