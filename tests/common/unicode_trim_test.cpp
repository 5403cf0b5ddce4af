#include "common/unicode_trim.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace qel {
namespace {

// The code points with the Unicode White_Space property (PropList.txt).
const std::vector<char32_t> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

TEST(UnicodeTrim, ClassifiesExactlyTheWhiteSpaceCodePoints) {
  const std::set<char32_t> expected(kWhiteSpace.begin(), kWhiteSpace.end());
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    ASSERT_EQ(is_unicode_whitespace(c), expected.count(c) == 1) << "U+" << std::hex << +c;
}

TEST(UnicodeTrim, RemovesEveryWhiteSpaceCodePointAtBothEndsAndKeepsInnerOnes) {
  for (char32_t c : kWhiteSpace) {
    const std::string ws = utf8(c);
    const std::string inner = "a" + ws + "中" + ws + "b";
    EXPECT_EQ(trim_unicode_whitespace(ws + inner + ws), inner) << "U+" << std::hex << +c;
    EXPECT_EQ(trim_unicode_whitespace(ws + ws + inner), inner) << "U+" << std::hex << +c;
    EXPECT_EQ(trim_unicode_whitespace(inner + ws + ws), inner) << "U+" << std::hex << +c;
    EXPECT_EQ(trim_unicode_whitespace(ws), "") << "U+" << std::hex << +c;
  }
  std::string all;
  for (char32_t c : kWhiteSpace) all += utf8(c);
  EXPECT_EQ(trim_unicode_whitespace(all + "x" + all), "x");
  EXPECT_EQ(trim_unicode_whitespace(all), "");
  EXPECT_EQ(trim_unicode_whitespace(""), "");
}

TEST(UnicodeTrim, KeepsCharactersThatOnlyLookBlank) {
  // Zero-width space, word joiner, byte-order mark, Mongolian vowel separator (no
  // longer White_Space), the information separators U+001C..U+001F, NUL.
  for (char32_t c : {0x200B, 0x2060, 0xFEFF, 0x180E, 0x1C, 0x1D, 0x1E, 0x1F, 0x00}) {
    const std::string text = utf8(c) + "host" + utf8(c);
    EXPECT_EQ(trim_unicode_whitespace(" " + text + " "), text) << "U+" << std::hex << +c;
  }
}

TEST(UnicodeTrim, KeepsInvalidUtf8AsContent) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {" \xFF ", "\xFF"},
      {"\xFE\xFF", "\xFE\xFF"},
      {" \x80 ", "\x80"},                        // lone continuation byte
      {"x\xC2", "x\xC2"},                        // NEL cut after its first byte
      {" \xE3\x80", "\xE3\x80"},                 // U+3000 cut short
      {"\xE3\x80 ", "\xE3\x80"},                 //
      {"\xED\xA0\x80 ", "\xED\xA0\x80"},         // an encoded surrogate
      {"\xF4\x90\x80\x80", "\xF4\x90\x80\x80"},  // beyond U+10FFFF
      // Over-long encodings of blanks are not blanks: a decoder that accepts them
      // would strip bytes that a strict reader sees as something else.
      {"\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},                  // U+0020 in two bytes
      {"\xC0\x89x", "\xC0\x89x"},                                  // U+0009 in two bytes
      {"\xE0\x80\xA0x\xE0\x80\xA0", "\xE0\x80\xA0x\xE0\x80\xA0"},  // U+0020 in three
      {"x\xE0\x82\x85", "x\xE0\x82\x85"},                          // U+0085 in three
      {"\xF0\x80\x80\xA0x", "\xF0\x80\x80\xA0x"},                  // U+0020 in four
      {"x\xF0\x83\x80\x80", "x\xF0\x83\x80\x80"},                  // U+3000 in four
      // A valid blank right after a broken sequence is still a blank.
      {"\xFF\xE3\x80\x80", "\xFF"},
      {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},  // U+3000, then a stray byte
      {"\xE3\x80\x80\x80", "\x80"},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (unsigned char b : c.input) shown += std::to_string(b) + " ";
    EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected) << "input bytes " << shown;
  }
}

}  // namespace
}  // namespace qel
