// The page's font families and the style sheet that drops missing ones.
#pragma once

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace qel::window {

// The page's text font: these families in this order, then the generic family
// (the body rule of the page's style sheet says the same).
inline constexpr std::array<std::string_view, 4> kPageFontFamilies = {
    "Inter", "Segoe UI", "PingFang SC", "Microsoft YaHei"};
inline constexpr std::string_view kPageGenericFontFamily = "sans-serif";

// A user style sheet that gives the page's text the same list without the
// families this machine lacks, or "" when it has them all. A missing family
// never supplies a glyph, so the text looks the same; but the engine on Linux
// looks each missing family up again, at about a millisecond a time, for every
// size and weight the page uses before it falls through to the next one.
std::string installed_font_style(const std::function<bool(std::string_view)>& installed);

}  // namespace qel::window
