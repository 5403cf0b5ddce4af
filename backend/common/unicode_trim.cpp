/*
 * Trims Unicode whitespace from both ends of UTF-8 text. It decodes forwards from the start, then
 * steps back one code point at a time from the end, and stops at invalid bytes in either
 * direction.
 */
#include "common/unicode_trim.hpp"

#include "common/utf8.hpp"

namespace qel {

bool is_unicode_whitespace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Start of the code point that ends at text[end - 1].
std::size_t start_of_last(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  // Walks back over at most three continuation bytes, so a run of stray continuations stops four
  // bytes before end.
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
    --start;
  return start;
}

}  // namespace

std::string trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Step step = decode_utf8(text, begin);
    if (!step.valid || !is_unicode_whitespace(step.code_point)) break;
    begin += step.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = start_of_last(text, end);
    // Stops when the last code point would reach back into what the front scan already kept.
    if (start < begin) break;
    const Utf8Step step = decode_utf8(text, start);
    // A sequence that does not end exactly at end, such as a cut lead byte, counts as content.
    if (!step.valid || start + step.length != end || !is_unicode_whitespace(step.code_point)) break;
    end = start;
  }
  return std::string(text.substr(begin, end - begin));
}

}  // namespace qel
