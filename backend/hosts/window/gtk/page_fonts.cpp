// The page's font list without the families fontconfig lacks, as a user style sheet.
#include "hosts/window/gtk/page_fonts.hpp"

#include <fontconfig/fontconfig.h>

#include <string>

#include "hosts/window/page_fonts.hpp"

namespace qel::window {

namespace {

// Whether some installed font carries exactly this family name (no aliases: the
// engine does not take a weak alias for a named family either).
bool family_installed(std::string_view family) {
  FcPattern* pattern = FcPatternCreate();
  const std::string name(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, fields);
  const bool found = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace

void add_installed_font_style(WebKitUserContentManager* content) {
  const std::string css = installed_font_style(family_installed);
  if (css.empty()) return;
  WebKitUserStyleSheet* sheet =
      webkit_user_style_sheet_new(css.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                  WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
  webkit_user_content_manager_add_style_sheet(content, sheet);
  webkit_user_style_sheet_unref(sheet);
}

}  // namespace qel::window
