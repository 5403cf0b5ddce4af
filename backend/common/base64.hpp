#pragma once

#include <cstddef>
#include <string>

namespace qel {

// Standard Base64 alphabet (A-Z, a-z, 0-9, "+", "/"), with "=" padding.
std::string base64_encode(const unsigned char* data, std::size_t size);

// The same encoding with the trailing "=" removed.
std::string base64_encode_unpadded(const unsigned char* data, std::size_t size);

}  // namespace qel
