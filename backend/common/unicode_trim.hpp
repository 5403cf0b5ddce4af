#pragma once

#include <string>
#include <string_view>

namespace qel {

// Removes characters with the Unicode White_Space property from both ends of a
// UTF-8 text. Bytes that are not valid UTF-8 count as content and stay.
std::string trim_unicode_whitespace(std::string_view text);

// Whether a code point has the Unicode White_Space property.
bool is_unicode_whitespace(char32_t c);

}  // namespace qel
