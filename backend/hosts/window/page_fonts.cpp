// The page's font style sheet without the families the machine lacks.
#include "hosts/window/page_fonts.hpp"

namespace qel::window {

std::string installed_font_style(const std::function<bool(std::string_view)>& installed) {
  std::string families;
  bool all = true;
  for (std::string_view family : kPageFontFamilies) {
    if (!installed(family)) {
      all = false;
      continue;
    }
    families += '"';
    families += family;
    families += "\", ";
  }
  if (all) return {};
  families += kPageGenericFontFamily;
  // User level with !important wins over the page's own rule whatever its order.
  return "body { font-family: " + families + " !important; }";
}

}  // namespace qel::window
