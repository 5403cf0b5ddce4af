/*
 * Decodes one UTF-8 sequence at a time, checking the lead byte, the continuation bytes, the range
 * and the shortest form. is_valid_utf8 steps through a whole text with it.
 */
#include "common/utf8.hpp"

namespace qel {

Utf8Step decode_utf8(std::string_view text, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A stray continuation byte or a lead from 0xF8 up keeps the default step: one byte, not
    // valid.
    return {};
  }
  for (std::size_t k = 1; k < length; ++k) {
    // A cut or broken sequence reports the k bytes read so far as its length.
    if (pos + k >= text.size() || (static_cast<unsigned char>(text[pos + k]) & 0xC0) != 0x80)
      return {0, k, false};
    cp = (cp << 6) | (static_cast<unsigned char>(text[pos + k]) & 0x3F);
  }
  // An over-long form (a blank spelled in more bytes than it needs) is not UTF-8.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, length, false};
  return {cp, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = decode_utf8(text, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

}  // namespace qel
