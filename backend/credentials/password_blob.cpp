/*
 * Converts a password between UTF-8 text and the store's blob of little-endian UTF-16 units. Each
 * intermediate buffer is wiped as soon as the next form exists, and decoding rejects a malformed
 * blob before any UTF-8 copy is made.
 */
#include "credentials/password_blob.hpp"

#include <string>
#include <vector>

#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"

namespace qel::credentials {

namespace {

// Checked up front so the conversion below never fails half-way and drops a
// partly decoded, unwiped copy.
bool has_unpaired_surrogate(std::u16string_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    // A high surrogate must be followed at once by a low one: D83D DE00 passes and skips both
    // units, while a lone D83D at the end returns true.
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return true;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

}  // namespace

Secret encode_password_blob(std::string_view password) {
  std::u16string units = utf8_to_utf16(password);
  std::vector<unsigned char> bytes = utf16_to_le_bytes(units);
  wipe(units);
  Secret blob(bytes.data(), bytes.size());
  wipe(bytes);
  return blob;
}

std::optional<Secret> decode_password_blob(std::span<const unsigned char> blob) {
  auto units = le_bytes_to_utf16(blob.data(), blob.size());
  if (!units) return std::nullopt;
  if (has_unpaired_surrogate(*units)) {
    wipe(*units);
    return std::nullopt;
  }
  auto text = utf16_to_utf8(*units);
  wipe(*units);
  // The UTF-16 copy is already wiped, so this failure leaves no plain copy behind.
  if (!text) return std::nullopt;
  Secret password(std::move(*text));
  wipe(*text);
  return password;
}

}  // namespace qel::credentials
