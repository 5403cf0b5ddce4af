/*
 * Checks the UTF-8 and UTF-16 conversions against one table of pairs, both ways and through
 * utf16_length, and checks the little-endian byte form of UTF-16 units. Conversion to UTF-8
 * returns an optional that is empty for unpaired surrogates, and the byte decoder's optional is
 * empty for an odd byte count. UTF-8 input never fails: bad sequences become U+FFFD.
 */
#include "common/utf16.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel {
namespace {

struct RoundTrip {
  std::string utf8;
  std::u16string units;
};

// Every entry is valid UTF-8, so each must also come back unchanged; the explicit lengths keep the
// embedded NUL, which a plain literal would end the string at.
const std::vector<RoundTrip> kRoundTrips = {
    {"", u""},
    {"abc", u"abc"},
    {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    {"\xC3\xA9", u"\u00E9"},                        // é
    {"\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},  // 中文
    {"\xEF\xBF\xBF", u"\uFFFF"},                    // last BMP code point
    {"\xEE\x80\x80", u"\uE000"},                    // first code point after the surrogates
    {"\xED\x9F\xBF", u"\uD7FF"},                    // last one before them
    {"\xF0\x90\x80\x80", u"\xD800\xDC00"},          // U+10000
    {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},          // U+1F600
    {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},          // U+10FFFF
    {"p\xC3\xA4ss \xF0\x9F\x94\x91 \xE5\xAF\x86", u"p\u00E4ss \xD83D\xDD11 \u5BC6"},
};

TEST(Utf16, ConvertsBothWaysIncludingCodePointsBeyondTheBmp) {
  for (const auto& c : kRoundTrips) {
    EXPECT_EQ(utf8_to_utf16(c.utf8), c.units) << c.utf8;
    // utf16_length must equal the unit count, so a four-byte sequence counts 2, as U+1F600 does.
    EXPECT_EQ(utf16_length(c.utf8), c.units.size()) << c.utf8;
    const auto back = utf16_to_utf8(c.units);
    ASSERT_TRUE(back.has_value()) << c.utf8;
    EXPECT_EQ(*back, c.utf8);
  }
}

TEST(Utf16, LittleEndianBytesRoundTrip) {
  const std::u16string units = u"A\xD83D\xDE00\u00E9";
  const std::vector<unsigned char> bytes = utf16_to_le_bytes(units);
  // Each unit is written low byte first: 0xD83D gives 0x3D then 0xD8, so four units make eight
  // bytes.
  EXPECT_EQ(bytes, (std::vector<unsigned char>{0x41, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0xE9, 0x00}));
  const auto back = le_bytes_to_utf16(bytes.data(), bytes.size());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, units);

  for (const auto& c : kRoundTrips) {
    const auto b = utf16_to_le_bytes(c.units);
    EXPECT_EQ(b.size(), c.units.size() * 2);
    EXPECT_EQ(le_bytes_to_utf16(b.data(), b.size()), c.units);
  }
}

TEST(Utf16, OddByteCountIsRefused) {
  const unsigned char bytes[] = {0x41, 0x00, 0x42};
  EXPECT_FALSE(le_bytes_to_utf16(bytes, 3).has_value());
  EXPECT_FALSE(le_bytes_to_utf16(bytes, 1).has_value());
  // Zero bytes is an even count and yields an empty string, not an empty optional.
  EXPECT_EQ(le_bytes_to_utf16(bytes, 0), std::u16string());
}

TEST(Utf16, UnpairedSurrogatesHaveNoUtf8Form) {
  const std::vector<std::u16string> unpaired = {
      u"\xD800",
      u"\xDBFF",
      u"\xDC00",
      u"\xDFFF",
      u"a\xD800"
      u"b",
      u"a\xDC00"
      u"b",
      u"\xDC00\xD800",  // reversed pair
      u"\xD800\xD800",
      u"ok\xD83D",            // high at the end
      u"\xD83D\xDE00\xDE00",  // a pair, then a stray low
  };
  // Only the unit count goes into the message to tell the cases apart.
  for (const auto& units : unpaired) {
    EXPECT_FALSE(utf16_to_utf8(units).has_value()) << "units: " << units.size();
  }
}

TEST(Utf16, InvalidUtf8BecomesReplacementCharacters) {
  const std::vector<RoundTrip> cases = {
      {"\xFF", u"\uFFFD"},
      {"a\x80z", u"a\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD"},          // over-long "/"
      {"\xE0\x80\xA0", u"\uFFFD"},      // over-long space
      {"\xED\xA0\x80", u"\uFFFD"},      // encoded high surrogate
      {"\xED\xBF\xBF", u"\uFFFD"},      // encoded low surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD"},  // beyond U+10FFFF
      {"a\xE4\xB8", u"a\uFFFD"},        // cut at the end
      {"\xE4\xB8z", u"\uFFFDz"},        // cut before an ASCII byte, which survives
  };
  for (const auto& c : cases) {
    const std::u16string units = utf8_to_utf16(c.utf8);
    // The pointer difference is the case's index in the table.
    EXPECT_EQ(units, c.units) << "case " << &c - cases.data();
    // Each replacement counts as one unit, so "a\x80z" gives 3.
    EXPECT_EQ(utf16_length(c.utf8), units.size()) << "case " << &c - cases.data();
  }
}

}  // namespace
}  // namespace qel
