// The qel:// scheme that serves the page's files in the GTK window.
#include "hosts/window/gtk/page_scheme.hpp"

#include <string>

#include "hosts/window/app_identity.hpp"
#include "hosts/window/gtk/page_files.hpp"
#include "hosts/window/navigation_rule.hpp"

namespace qel::window {

namespace {

// Wraps a whole body in a finished scheme response. Every answer from this file goes through here,
// including 404 and 500, so each one carries the same security and caching headers.
void respond(WebKitURISchemeRequest* request, int status, const char* reason,
             std::string_view content_type, std::string body) {
  // The body is moved to the heap so the GBytes can point at its characters without copying them.
  // The free function deletes that string once the last reference to the bytes is released.
  auto* bytes = new std::string(std::move(body));
  GBytes* data = g_bytes_new_with_free_func(
      bytes->data(), bytes->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  // The stream length comes from the bytes' own size, which equals the moved body's length.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(data)));
  webkit_uri_scheme_response_set_status(response, status, reason);
  // The engine takes this as the bare MIME type: with parameters ("; charset=...")
  // a style sheet's type is no longer "text/css" and, with nosniff, the sheet is
  // dropped. The full value, charset included, goes in the Content-Type header.
  const std::string mime(content_type.substr(0, content_type.find(';')));
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());

  // These headers mirror the ones on the page's files: the content security policy, nosniff and
  // no-cache.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy",
                              std::string(kContentSecurityPolicy).c_str());
  soup_message_headers_append(headers, "Content-Type", std::string(content_type).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers

  webkit_uri_scheme_request_finish_with_response(request, response);
  // Once the request has been finished with the response, the local references to the response,
  // stream and bytes are no longer needed.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

}  // namespace

void serve_page_request(WebKitURISchemeRequest* request, EventsRequestHandler on_events,
                        gpointer data) {
  const PageFile* file = nullptr;
  // A request from another origin of this scheme gets a 404 even for a known file path. It also
  // never reaches the events handler: with own false, file stays null.
  const bool own = is_page_origin(webkit_uri_scheme_request_get_uri(request));
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  // For the events address the handler takes over the request and must finish it itself, through
  // answer_events().
  if (own && path == kEventsPath) return on_events(request, data);
  if (own) file = find_page_file(path);
  if (file == nullptr)
    return respond(request, 404, "Not Found", "text/plain; charset=utf-8", "not found");
  // A decompression failure becomes a 500 whose body is the error's own text.
  auto plain = decompress_page_file(*file);
  if (!plain)
    return respond(request, 500, "Internal Server Error", "text/plain; charset=utf-8",
                   plain.error());
  respond(request, 200, "OK", file->content_type, std::move(plain).value());
}

void answer_events(WebKitURISchemeRequest* request, std::string body) {
  respond(request, 200, "OK", "application/octet-stream", std::move(body));
}

void register_page_scheme(WebKitWebContext* context, WebKitURISchemeRequestCallback on_request,
                          gpointer data) {
  // Copied into a std::string to get a null-terminated name. The null destroy function means the
  // context never frees data, so the caller keeps it alive.
  std::string scheme(kPageScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_request, data, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace qel::window
