#include "common/base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

std::string encode(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}
std::string encode_unpadded(const std::string& bytes) {
  return base64_encode_unpadded(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

struct Vector {
  std::string bytes;
  std::string padded;
  std::string unpadded;
};

// The test vectors of RFC 4648 section 10, plus bytes that reach "+", "/" and the
// ends of the alphabet, and NUL bytes that must not stop the encoder.
const std::vector<Vector> kVectors = {
    {"", "", ""},
    {"f", "Zg==", "Zg"},
    {"fo", "Zm8=", "Zm8"},
    {"foo", "Zm9v", "Zm9v"},
    {"foob", "Zm9vYg==", "Zm9vYg"},
    {"fooba", "Zm9vYmE=", "Zm9vYmE"},
    {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
    {"\xfb\xff", "+/8=", "+/8"},
    {"\xff\xff\xff", "////", "////"},
    {std::string("\0\0\0", 3), "AAAA", "AAAA"},
    {std::string("\0", 1), "AA==", "AA"},
    {std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8b\x30\xd3\x8f\x41\x14\x93\x51\x55\x97\x61\x96"
                 "\x9b\x71\xd7"
                 "\x9f\x82\x18\xa3\x92\x59\xa7\xa2\x9a\xab\xb2\xdb\xaf\xc3\x1c\xb3\xd3\x5d\xb7\xe3"
                 "\x9e\xbb\xf3"
                 "\xdf\xbf",
                 48),
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
     "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"},
};

TEST(Base64, EncodesTestVectorsPaddedAndUnpadded) {
  for (const auto& v : kVectors) {
    const std::string& bytes = v.bytes;
    EXPECT_EQ(encode(bytes), v.padded) << "padded, input size " << bytes.size();
    EXPECT_EQ(encode_unpadded(bytes), v.unpadded) << "unpadded, input size " << bytes.size();
  }
}

TEST(Base64, HostKeyDigestGivesTheFiftyCharacterFingerprintForm) {
  // SHA-256 of the empty input; the fingerprint form is "SHA256:" and 43 characters.
  const unsigned char digest[32] = {0xe3, 0xb0, 0xc4, 0x42, 0x98, 0xfc, 0x1c, 0x14,
                                    0x9a, 0xfb, 0xf4, 0xc8, 0x99, 0x6f, 0xb9, 0x24,
                                    0x27, 0xae, 0x41, 0xe4, 0x64, 0x9b, 0x93, 0x4c,
                                    0xa4, 0x95, 0x99, 0x1b, 0x78, 0x52, 0xb8, 0x55};
  EXPECT_EQ(base64_encode(digest, sizeof digest), "47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
  const std::string fingerprint = "SHA256:" + base64_encode_unpadded(digest, sizeof digest);
  EXPECT_EQ(fingerprint, "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
  EXPECT_EQ(fingerprint.size(), 50u);
}

TEST(Base64, EveryLengthAroundABlockHasTheRightPadding) {
  for (std::size_t n = 0; n < 20; ++n) {
    const std::string bytes(n, '\xa5');
    const std::string padded = encode(bytes);
    EXPECT_EQ(padded.size(), (n + 2) / 3 * 4) << n;
    const std::size_t pad = (3 - n % 3) % 3;
    EXPECT_EQ(padded.substr(padded.size() - pad), std::string(pad, '=')) << n;
    EXPECT_EQ(encode_unpadded(bytes), padded.substr(0, padded.size() - pad)) << n;
  }
}

TEST(Base64, DecodesWhatItEncodesAndAppendsToWhatIsThere) {
  for (const auto& v : kVectors) {
    std::string out = "kept";
    ASSERT_TRUE(base64_decode_append(v.padded, out)) << v.padded;
    EXPECT_EQ(out, "kept" + v.bytes) << v.padded;
    EXPECT_EQ(base64_decoded_size(v.padded), v.bytes.size()) << v.padded;
  }
}

TEST(Base64, RefusesAnythingButCanonicalPaddedTextAndLeavesTheOutputAlone) {
  const char* const refused[] = {
      "Zg",        // unpadded
      "Zg=",       // short padding
      "Zm9vY",     // not a multiple of four
      "Zg==Zm8=",  // padding inside
      "Z===",      // three padding characters
      "Zm=v",      // padding before a symbol
      "Zh==",      // bits left over in the last symbol
      "Zm9=",      // bits left over with one padding character
      "Zm9v\n",    // a newline
      "Zm 9",      // a space
      "Zm-_",      // the URL-safe alphabet
      "Zm9\xff",   // a byte outside ASCII
  };
  for (const char* text : refused) {
    std::string out = "kept";
    EXPECT_FALSE(base64_decode_append(text, out)) << text;
    EXPECT_EQ(out, "kept") << text;
  }
  std::string with_nul = "kept";
  EXPECT_FALSE(base64_decode_append(std::string_view("Zm\0v", 4), with_nul));
  EXPECT_EQ(with_nul, "kept");
}

}  // namespace
}  // namespace qel
