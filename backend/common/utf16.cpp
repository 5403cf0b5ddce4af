/*
 * Converts between UTF-8, UTF-16 code units and their little-endian byte form, reading UTF-8 only
 * through decode_utf8. Invalid UTF-8 becomes U+FFFD. In the other direction, an unpaired surrogate
 * or an odd byte count makes the conversion return nothing.
 */
#include "common/utf16.hpp"

#include "common/utf8.hpp"

namespace qel {

namespace {

// The code point at text[i], advancing i; U+FFFD for an invalid sequence.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  const Utf8Step step = decode_utf8(text, i);
  i += step.length;
  return step.valid ? step.code_point : char32_t{0xFFFD};
}

}  // namespace

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // One unit per input byte is always enough: each code point or invalid sequence takes at least
  // as many UTF-8 bytes as UTF-16 units.
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char32_t cp = next_code_point(text, i);
    // Example: U+1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D, its low ten
    // bits 0x200 give 0xDE00.
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  // Counts the way utf8_to_utf16 builds, so both agree on invalid input too.
  for (std::size_t i = 0; i < text.size();) n += next_code_point(text, i) >= 0x10000 ? 2 : 1;
  return n;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view units) {
  std::string out;
  // Three bytes per unit covers every case, since a surrogate pair is two units and four bytes.
  out.reserve(units.size() * 3);
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t cp = units[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
        return std::nullopt;
      // Example: 0xD83D, 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return std::nullopt;
    }
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

std::vector<unsigned char> utf16_to_le_bytes(std::u16string_view units) {
  std::vector<unsigned char> out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    out.push_back(static_cast<unsigned char>(u & 0xFF));
    out.push_back(static_cast<unsigned char>(u >> 8));
  }
  return out;
}

std::optional<std::u16string> le_bytes_to_utf16(const unsigned char* data, std::size_t size) {
  if (size % 2 != 0) return std::nullopt;
  std::u16string out;
  out.reserve(size / 2);
  for (std::size_t i = 0; i < size; i += 2)
    out += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
  return out;
}

}  // namespace qel
