#pragma once

#include <cstddef>
#include <string_view>

namespace qel {

// One step through a UTF-8 text: the code point at a position and how many bytes
// it takes. An invalid sequence (a stray byte, a cut or over-long form, a
// surrogate, a value past U+10FFFF) is not valid; its length then covers the
// lead byte and the continuation bytes read before the fault was seen, so that
// a decoder replacing it goes on after them.
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 1;
  bool valid = false;
};

// The step at text[pos]; pos must lie inside the text.
Utf8Step decode_utf8(std::string_view text, std::size_t pos);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

}  // namespace qel
