/*
 * Converts between bytes and standard padded Base64. Encoding turns each 3-byte group into a
 * 24-bit value and emits four 6-bit alphabet symbols, padding a final 1- or 2-byte group with "=".
 * Decoding checks length, alphabet and padding through a table built at compile time. It writes
 * into space reserved from base64_decoded_size and, on any refusal, shrinks out back to its former
 * size.
 */
#include "common/base64.hpp"

#include <algorithm>

namespace qel {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each alphabet character, or -1.
struct DecodeTable {
  // Indexed by the byte as unsigned char; -1 marks every byte outside the alphabet, "=" included.
  signed char value[256];
  constexpr DecodeTable() : value() {
    for (auto& v : value) v = -1;
    for (int i = 0; i < 64; ++i)
      value[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
  }
};
constexpr DecodeTable kDecode;

}  // namespace

std::string base64_encode(const unsigned char* data, std::size_t size) {
  // Sized once and filled in place: terminal output passes through here at
  // tens of megabytes a second.
  std::string out((size + 2) / 3 * 4, '\0');
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    // For example, "Man" gives v = 0x4D616E, whose 6-bit parts 19, 22, 5, 46 give "TWFu".
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *at++ = kAlphabet[(v >> 18) & 63];
    *at++ = kAlphabet[(v >> 12) & 63];
    *at++ = kAlphabet[(v >> 6) & 63];
    *at++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
    // For example, the single byte 0x4D gives v = 0x4D0000, whose parts 19 and 16 give "TQ==".
    const unsigned v = (data[i] << 16) | (rest == 2 ? data[i + 1] << 8 : 0);
    *at++ = kAlphabet[(v >> 18) & 63];
    *at++ = kAlphabet[(v >> 12) & 63];
    *at++ = rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    *at++ = '=';
  }
  return out;
}

std::string base64_encode_unpadded(const unsigned char* data, std::size_t size) {
  std::string out = base64_encode(data, size);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::size_t base64_decoded_size(std::string_view text) {
  // For example, "TQ==" gives 3, less 2 for the two "=", which is 1 byte; "TWE=" gives 2.
  std::size_t size = text.size() / 4 * 3;
  if (!text.empty() && text.back() == '=') --size;
  if (text.size() > 1 && text[text.size() - 2] == '=') --size;
  return size;
}

bool base64_decode_append(std::string_view text, std::string& out) {
  // Empty text passes and appends nothing.
  if (text.size() % 4 != 0) return false;
  const std::size_t before = out.size();
  out.resize(before + base64_decoded_size(text));
  char* at = out.data() + before;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    int v[4];
    int symbols = 4;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // "=" counts as padding only in the last group, at position 3, or at position 2 when
      // position 3 is "=" too; symbols becomes the index where padding starts.
      if (c == '=' && last && k >= 2 && (k == 3 || text[i + 3] == '=')) {
        symbols = std::min(symbols, k);
        v[k] = 0;
        continue;
      }
      v[k] = kDecode.value[static_cast<unsigned char>(c)];
      if (v[k] < 0 || k >= symbols) {
        out.resize(before);
        return false;
      }
    }
    const unsigned bits =
        (unsigned(v[0]) << 18) | (unsigned(v[1]) << 12) | (unsigned(v[2]) << 6) | unsigned(v[3]);
    // A last group of two or three symbols must leave its unused bits zero, so
    // that each byte string has exactly one text.
    if ((symbols == 2 && (bits & 0xffff) != 0) || (symbols == 3 && (bits & 0xff) != 0)) {
      out.resize(before);
      return false;
    }
    *at++ = static_cast<char>(bits >> 16);
    if (symbols > 2) *at++ = static_cast<char>(bits >> 8);
    if (symbols > 3) *at++ = static_cast<char>(bits);
  }
  return true;
}

}  // namespace qel
