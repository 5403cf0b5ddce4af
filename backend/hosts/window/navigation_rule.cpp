#include "hosts/window/navigation_rule.hpp"

#include "hosts/window/app_identity.hpp"

namespace qel::window {

namespace {

// Takes `part` off the front of `text` when it is there.
bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

}  // namespace

bool is_page_origin(std::string_view uri) {
  // "qel://localhost/": the scheme, the host and the root of the path.
  return take(uri, kPageScheme) && take(uri, "://") && take(uri, kPageHost) && uri.starts_with('/');
}

bool may_show_in_window(std::string_view uri) {
  if (!uri.starts_with(kPageEntry)) return false;
  const std::string_view rest = uri.substr(kPageEntry.size());
  return rest.empty() || rest.starts_with('#');
}

}  // namespace qel::window
