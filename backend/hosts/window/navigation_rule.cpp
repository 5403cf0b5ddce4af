// Which addresses belong to the page's own origin.
#include "hosts/window/navigation_rule.hpp"

namespace qel::window {

bool is_page_origin(std::string_view uri, std::string_view origin) {
  // The scheme, the host and the root of the path: "qel://localhost.evil/" or
  // "qel://localhost@evil/" are other origins.
  return !origin.empty() && uri.starts_with(origin) && uri.substr(origin.size()).starts_with('/');
}

bool may_show_in_window(std::string_view uri, std::string_view origin) {
  if (!is_page_origin(uri, origin)) return false;
  const std::string_view path = uri.substr(origin.size());
  if (!path.starts_with(kPageEntryPath)) return false;
  const std::string_view rest = path.substr(kPageEntryPath.size());
  return rest.empty() || rest.starts_with('#');
}

}  // namespace qel::window
