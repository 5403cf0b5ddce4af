/*
 * Checks the text that new_uuid_v4 returns: 36 lower-case hex digits with hyphens at 8, 13, 18 and
 * 23, a '4' at 14 and one of 8, 9, a or b at 19. Over 2000 ids it also checks that all differ and
 * that every other position takes all 16 digits.
 */
#include "common/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>

namespace qel {
namespace {

// Upper-case hex digits fail this check.
bool lower_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

TEST(Uuid, HasTheVersionFourLowerCaseTextForm) {
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    ASSERT_EQ(id.size(), 36u) << id;
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(id[p], '-') << id;
      } else {
        EXPECT_TRUE(lower_hex(id[p])) << id << " at " << p;
      }
    }
    EXPECT_EQ(id[14], '4') << id;                                          // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;  // RFC variant
  }
}

TEST(Uuid, IdsAreDistinctAndEveryRandomDigitVaries) {
  constexpr int kCount = 2000;
  std::set<std::string> seen;
  std::array<std::set<char>, 36> digits;
  for (int i = 0; i < kCount; ++i) {
    const std::string id = new_uuid_v4();
    seen.insert(id);
    for (std::size_t p = 0; p < id.size(); ++p) digits[p].insert(id[p]);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCount));
  for (std::size_t p = 0; p < 36; ++p) {
    // Hyphens and the version digit never vary, so each of these positions holds one character.
    if (p == 8 || p == 13 || p == 18 || p == 23 || p == 14) {
      EXPECT_EQ(digits[p].size(), 1u) << p;
    } else if (p == 19) {
      EXPECT_EQ(digits[p], (std::set<char>{'8', '9', 'a', 'b'}));
    } else {
      // 2000 draws of a uniform hex digit miss one of the 16 with negligible odds.
      EXPECT_EQ(digits[p].size(), 16u) << "position " << p;
    }
  }
}

}  // namespace
}  // namespace qel
