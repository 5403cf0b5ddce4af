// The WebView2 responses that serve the page from the program's resources.
#include "hosts/window/win32/page_response.hpp"

#include <shlwapi.h>

#include <optional>
#include <string>

#include "common/os/windows_process.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/navigation_rule.hpp"
#include "hosts/window/page_content_type.hpp"
#include "hosts/window/win32/page_resources.hpp"

namespace qel::window {

ComRef<ICoreWebView2WebResourceResponse> page_response(ICoreWebView2Environment* environment,
                                                       std::string_view uri) {
  // Only a URI that passes is_page_origin for the page's origin is looked up, with that origin cut
  // off so the table sees a path such as "/assets/app.js"; any other origin goes to 404.
  const PageResource* file = is_page_origin(uri, kWebView2PageOrigin)
                                 ? find_page_resource(uri.substr(kWebView2PageOrigin.size()))
                                 : nullptr;
  std::optional<std::string_view> bytes;
  // A listed file whose resource cannot be loaded also ends as 404, because bytes stays empty.
  if (file != nullptr) bytes = page_resource_bytes(*file);

  // Type, body and status all follow bytes: a loaded file gets its type by its path and 200,
  // anything else the text "not found" and 404.
  const std::string_view type =
      bytes ? page_content_type(file->path) : std::string_view("text/plain; charset=utf-8");
  const std::string_view body = bytes ? *bytes : std::string_view("not found");
  // Both answers carry the page's security policy and nosniff.
  const std::string headers =
      "Content-Type: " + std::string(type) +
      "\r\nContent-Security-Policy: " + std::string(kWebView2ContentSecurityPolicy) +
      "\r\nX-Content-Type-Options: nosniff\r\nCache-Control: no-cache";
  // The stream copies the bytes; the resource itself stays mapped anyway.
  auto stream = ComRef<IStream>::adopt(::SHCreateMemStream(
      reinterpret_cast<const BYTE*>(body.data()), static_cast<UINT>(body.size())));
  ComRef<ICoreWebView2WebResourceResponse> response;
  environment->CreateWebResourceResponse(stream.get(), bytes ? 200 : 404,
                                         bytes ? L"OK" : L"Not Found", os::widen(headers).c_str(),
                                         response.put());
  return response;
}

}  // namespace qel::window
