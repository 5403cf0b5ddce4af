#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qel {

// Standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/"), with "=" padding.
std::string base64_encode(const unsigned char* data, std::size_t size);

// The same encoding with the trailing "=" removed.
std::string base64_encode_unpadded(const unsigned char* data, std::size_t size);

// How many bytes a padded Base64 text of the form above stands for.
std::size_t base64_decoded_size(std::string_view text);

// Appends the bytes of padded standard Base64 text to out. Anything else (a
// character outside the alphabet, a length that is not a multiple of four,
// padding inside the text, bits left over in the last symbol) is refused with
// false and out left as it was.
bool base64_decode_append(std::string_view text, std::string& out);

}  // namespace qel
