#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qel {

// UTF-8 to UTF-16 code units. Invalid UTF-8 sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

// UTF-16 code units to UTF-8; nothing when a surrogate is unpaired.
std::optional<std::string> utf16_to_utf8(std::u16string_view units);

// Number of UTF-16 code units the UTF-8 text would take.
std::size_t utf16_length(std::string_view text);

// Little-endian byte layout of code units, and back (nothing for an odd length).
std::vector<unsigned char> utf16_to_le_bytes(std::u16string_view units);
std::optional<std::u16string> le_bytes_to_utf16(const unsigned char* data, std::size_t size);

}  // namespace qel
