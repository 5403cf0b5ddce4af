/*
 * Makes a random version-4 UUID from 16 bytes of the OS random source, forces the version and
 * variant bits, then writes lower-case hex.
 */
#include "common/uuid.hpp"

#include <array>

#include "common/os/random.hpp"

namespace qel {

std::string new_uuid_v4() {
  std::array<unsigned char, 16> b{};
  fill_os_random(b.data(), b.size());
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += kHex[b[i] >> 4];
    out += kHex[b[i] & 0x0F];
  }
  return out;
}

}  // namespace qel
