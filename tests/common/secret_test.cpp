// What can be seen of wiping without touching freed memory: buffers that are
// still owned (a moved-from string keeps its inline buffer; clear() keeps the
// allocation) are read back after the wipe.
#include "common/secret.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "common/secure_wipe.hpp"

namespace qel {
namespace {

template <class CharT>
bool all_zero(const CharT* data, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (data[i] != CharT{}) return false;
  return true;
}

TEST(Wipe, ZeroesTheWholeAllocationOfAString) {
  std::string text(200, 'p');
  text.resize(5);  // the bytes past the new end still hold the old contents
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  EXPECT_TRUE(text.empty());
  ASSERT_EQ(text.data(), data);
  ASSERT_EQ(text.capacity(), capacity);
  EXPECT_TRUE(all_zero(data, capacity));
}

TEST(Wipe, ZeroesTheInlineBufferOfAShortString) {
  std::string text = "hunter2";
  const char* data = text.data();
  const std::size_t capacity = text.capacity();
  wipe(text);
  ASSERT_EQ(text.data(), data);
  EXPECT_TRUE(all_zero(data, capacity));
}

TEST(Wipe, ZeroesUtf16TextAndByteBuffers) {
  std::u16string units(100, u'\u5BC6');
  units.resize(3);
  const char16_t* unit_data = units.data();
  const std::size_t unit_capacity = units.capacity();
  wipe(units);
  EXPECT_TRUE(units.empty());
  ASSERT_EQ(units.data(), unit_data);
  EXPECT_TRUE(all_zero(unit_data, unit_capacity));

  std::vector<unsigned char> bytes(64, 0xAB);
  bytes.resize(8);
  const unsigned char* byte_data = bytes.data();
  const std::size_t byte_capacity = bytes.capacity();
  wipe(bytes);
  EXPECT_TRUE(bytes.empty());
  ASSERT_EQ(bytes.data(), byte_data);
  EXPECT_TRUE(all_zero(byte_data, byte_capacity));
}

TEST(Secret, MovingOutZeroesTheMovedFromBuffer) {
  Secret a(std::string("hunter2"));
  const char* a_data = a.c_str();
  Secret b(std::move(a));
  EXPECT_EQ(b.view(), "hunter2");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(a.c_str(), a_data);
  EXPECT_TRUE(all_zero(a_data, 15));

  Secret c(std::string("a much longer password that needs its own allocation"));
  const char* b_data = b.c_str();
  c = std::move(b);
  EXPECT_EQ(c.view(), "hunter2");
  EXPECT_TRUE(b.empty());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(b.c_str(), b_data);
  EXPECT_TRUE(all_zero(b_data, 15));
}

TEST(Secret, TakingOverAStringZeroesTheString) {
  // The caller's string would otherwise keep the password in its inline buffer.
  std::string typed = "hunter2";
  const char* typed_data = typed.data();
  Secret secret(std::move(typed));
  EXPECT_EQ(secret.view(), "hunter2");
  EXPECT_TRUE(typed.empty());  // NOLINT(bugprone-use-after-move)
  ASSERT_EQ(typed.data(), typed_data);
  EXPECT_TRUE(all_zero(typed_data, typed.capacity()));

  // A copy leaves the caller's string alone: the caller still owns and wipes it.
  std::string kept = "hunter3";
  Secret copied(kept);
  EXPECT_EQ(copied.view(), "hunter3");
  EXPECT_EQ(kept, "hunter3");
}

TEST(Secret, WipeNowZeroesTheHeldText) {
  Secret secret(std::string(100, 's'));
  const char* data = secret.c_str();
  secret.wipe_now();
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(secret.view(), "");
  ASSERT_EQ(secret.c_str(), data);
  EXPECT_TRUE(all_zero(data, 100));
}

}  // namespace
}  // namespace qel
