// The Content-Type of each kind of page file.
#include "hosts/window/page_content_type.hpp"

#include <utility>

namespace qel::window {

std::string_view page_content_type(std::string_view file_name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"}};
  // Only the last path component counts, split at either kind of slash, so a dot in a folder name
  // is never taken for an extension.
  const auto slash = file_name.find_last_of("/\\");
  const std::string_view name =
      slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  // The extension runs from the last dot and must match exactly, case included: "app.min.js" gives
  // ".js", but "logo.PNG" or a name without a dot gets the default.
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    for (const auto& [extension, type] : kTypes)
      if (name.substr(dot) == extension) return type;
  }
  return "application/octet-stream";
}

}  // namespace qel::window
