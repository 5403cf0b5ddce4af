#include "common/base64.hpp"

namespace qel {

std::string base64_encode(const unsigned char* data, std::size_t size) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  // Sized once and filled in place: terminal output passes through here at
  // tens of megabytes a second.
  std::string out((size + 2) / 3 * 4, '\0');
  char* at = out.data();
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3) {
    const unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    *at++ = kAlphabet[(v >> 18) & 63];
    *at++ = kAlphabet[(v >> 12) & 63];
    *at++ = kAlphabet[(v >> 6) & 63];
    *at++ = kAlphabet[v & 63];
  }
  if (const std::size_t rest = size - i; rest > 0) {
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

}  // namespace qel
