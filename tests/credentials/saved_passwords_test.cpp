// The saved-password rules on an in-memory store: id rule, limits, blob
// encoding, and the texts of the three commands and of the internal read.
#include "credentials/saved_passwords.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_password_store.hpp"

namespace qel::credentials {
namespace {

using test::MemoryPasswordStore;

// A well-formed server id (letters, digits, hyphens) used by every test that needs a valid one.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Lets byte values be written as plain ints in a brace list without narrowing errors.
std::vector<unsigned char> bytes(std::initializer_list<int> values) {
  std::vector<unsigned char> out;
  for (int v : values) out.push_back(static_cast<unsigned char>(v));
  return out;
}

void put_blob(MemoryPasswordStore& store, std::vector<unsigned char> blob) {
  store.put(kId, std::move(blob));
}

// Flattens a read into one string: the error text after "error: ", "none" when nothing is saved,
// or the password, so each case compares a single value.
std::string read_text(MemoryPasswordStore& store, std::string_view id = kId) {
  SavedPasswordRead read = read_saved_password(store, id);
  if (read.error) return "error: " + read.error->text;
  if (!read.password) return "none";
  return "password: " + std::string(read.password->view());
}

TEST(ServerIdRule, AcceptsOnlyOneTo64AsciiLettersDigitsAndHyphens) {
  struct Case {
    std::string id;
    bool accepted;
  };
  // Lengths 1 and 64 pass and 0 and 65 fail; any character other than an ASCII letter, digit or
  // hyphen fails. The NUL case is built with an explicit length of 3, so the NUL stays inside the
  // string.
  const std::vector<Case> cases = {
      {"0f8fad5b-d9cb-469f-a165-70867728950e", true},
      {"a", true},
      {"Server-01-abc", true},
      {std::string(64, 'x'), true},
      {"", false},
      {std::string(65, 'x'), false},
      {"a_b", false},
      {"a.b", false},
      {"a b", false},
      {" a", false},
      {"服务器", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_server_id(c.id), c.accepted) << "id '" << c.id << "'";
    MemoryPasswordStore store;
    auto saved = save_server_password(store, c.id, Secret("pw"));
    auto has = has_server_password(store, c.id);
    auto deleted = delete_server_password(store, c.id);
    if (c.accepted) {
      EXPECT_TRUE(saved.ok()) << c.id;
      EXPECT_TRUE(has.ok()) << c.id;
      EXPECT_TRUE(deleted.ok()) << c.id;
    } else {
      // A refused id gives the same text from all three commands and from the internal read, and
      // the store is never reached.
      for (const std::string* text : {&saved.error(), &has.error(), &deleted.error()})
        EXPECT_EQ(*text, "服务器凭据标识无效。") << c.id;
      EXPECT_EQ(store.stores(), 0);
      EXPECT_EQ(store.erases(), 0);
      EXPECT_EQ(read_text(store, c.id), "error: 服务器凭据标识无效。");
    }
  }
}

TEST(SavePassword, StoresTheUtf16LeBytesUnderTheServerId) {
  MemoryPasswordStore store;
  // "abc" is stored as six bytes, each character's low byte first.
  ASSERT_TRUE(save_server_password(store, kId, Secret("abc")).ok());
  auto blob = store.find(kId);
  ASSERT_TRUE(blob);
  EXPECT_EQ(*blob, bytes({'a', 0, 'b', 0, 'c', 0}));

  // Outside the BMP: one character, two code units (a surrogate pair).
  ASSERT_TRUE(save_server_password(store, kId, Secret("é😀")).ok());
  // é takes one code unit and the emoji two, each written low byte first: six bytes in all, read
  // back unchanged.
  EXPECT_EQ(*store.find(kId), bytes({0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE}));
  EXPECT_EQ(read_text(store), "password: é😀");
}

TEST(SavePassword, EmptyPasswordIsRefusedBeforeTheIdIsLookedAt) {
  MemoryPasswordStore store;
  EXPECT_EQ(save_server_password(store, kId, Secret("")).error(), "没有可保存的密码。");
  // The empty password is refused even with a malformed id, which shows the password is checked
  // before the id.
  EXPECT_EQ(save_server_password(store, "bad id", Secret("")).error(), "没有可保存的密码。");
  EXPECT_EQ(store.stores(), 0);
}

TEST(SavePassword, BlanksAreAPassword) {
  MemoryPasswordStore store;
  // Blanks are neither trimmed nor treated as empty.
  ASSERT_TRUE(save_server_password(store, kId, Secret("   ")).ok());
  EXPECT_EQ(read_text(store), "password:    ");
}

TEST(SavePassword, LimitIs1280Utf16CodeUnits) {
  const std::string refused_text =
      "保存密码失败：Attribute 'password encoded as UTF-16' is longer than platform limit of "
      "2560 chars";
  const std::string emoji = "😀";  // two code units
  struct Case {
    std::string password;
    bool accepted;
  };
  // The limit counts UTF-16 code units, not characters or UTF-8 bytes. 1278 letters plus the emoji
  // make 1280 units and pass, while 1279 plus it make 1281 and fail. 640 emoji make 1280 units.
  // Adding é to 1280 letters gives 1281 units, though it is two bytes in UTF-8.
  const std::vector<Case> cases = {
      {std::string(1280, 'a'), true},
      {std::string(1281, 'a'), false},
      {std::string(1278, 'a') + emoji, true},
      {std::string(1279, 'a') + emoji, false},
      {[&] {
         std::string s;
         for (int i = 0; i < 640; ++i) s += emoji;
         return s;
       }(),
       true},
      {std::string(1280, 'a') + "é", false},
  };
  for (const auto& c : cases) {
    MemoryPasswordStore store;
    auto saved = save_server_password(store, kId, Secret(c.password));
    if (c.accepted) {
      ASSERT_TRUE(saved.ok()) << saved.error();
      // Every accepted case is exactly 1280 code units, so each blob is 2560 bytes.
      EXPECT_EQ(store.find(kId)->size(), 2560u);
      EXPECT_EQ(read_text(store), "password: " + c.password);
    } else {
      EXPECT_EQ(saved.error(), refused_text);
      // A refused save never reaches the store.
      EXPECT_EQ(store.stores(), 0);
    }
  }
}

TEST(SavePassword, SavingTwiceKeepsOnlyTheSecond) {
  MemoryPasswordStore store;
  ASSERT_TRUE(save_server_password(store, kId, Secret("first")).ok());
  ASSERT_TRUE(save_server_password(store, kId, Secret("second")).ok());
  // The second save replaces the first, so one entry is left, not two.
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(read_text(store), "password: second");
}

TEST(ReadSavedPassword, DecodesBlobsAndRefusesBrokenOnes) {
  struct Case {
    const char* what;
    std::vector<unsigned char> blob;
    std::string expected;
  };
  const std::string bad = "error: 读取已保存密码失败：Data is not UTF-8 encoded";
  // An empty blob reads as the empty password, not as none. An odd byte count fails, and so does a
  // surrogate that is not part of a high-then-low pair.
  const std::vector<Case> cases = {
      {"empty blob is the empty password", {}, "password: "},
      {"plain", bytes({'p', 0, 'w', 0}), "password: pw"},
      {"odd length", bytes({'p', 0, 'w'}), bad},
      {"single byte", bytes({'p'}), bad},
      {"lone high surrogate", bytes({0x3D, 0xD8}), bad},
      {"lone low surrogate", bytes({0x00, 0xDE, 'a', 0}), bad},
      {"high surrogate then a letter", bytes({0x3D, 0xD8, 'a', 0}), bad},
      {"pair", bytes({0x3D, 0xD8, 0x00, 0xDE}), "password: 😀"},
  };
  for (const auto& c : cases) {
    MemoryPasswordStore store;
    put_blob(store, c.blob);
    EXPECT_EQ(read_text(store), c.expected) << c.what;
    auto has = has_server_password(store, kId);
    // has uses the same read, so a broken blob gives the same prefixed error, and every blob that
    // decodes counts as present, the empty one included.
    if (c.expected == bad)
      EXPECT_EQ("error: " + has.error(), bad) << c.what;
    else
      EXPECT_TRUE(has.value()) << c.what;
  }
}

TEST(HasAndDelete, FollowTheStoredState) {
  MemoryPasswordStore store;
  EXPECT_EQ(read_text(store), "none");
  EXPECT_FALSE(has_server_password(store, kId).value());
  // Deleting when nothing is saved still succeeds.
  EXPECT_TRUE(delete_server_password(store, kId).ok());  // nothing there: still fine

  ASSERT_TRUE(save_server_password(store, kId, Secret("pw")).ok());
  EXPECT_TRUE(has_server_password(store, kId).value());
  ASSERT_TRUE(delete_server_password(store, kId).ok());
  EXPECT_FALSE(has_server_password(store, kId).value());
  EXPECT_EQ(store.size(), 0u);
}

TEST(StoreErrors, ReachTheUserWithTheCommandsPrefixes) {
  const StoreError unreachable{StoreErrorKind::unavailable, "Cannot autolaunch D-Bus"};
  const StoreError broken{StoreErrorKind::failed, "Windows error code 1783"};
  const StoreError missing{StoreErrorKind::not_found, "Element not found."};

  MemoryPasswordStore store;
  ASSERT_TRUE(save_server_password(store, kId, Secret("old")).ok());

  // Each error kind gets its own wording: unavailable and failed keep the store's text after a
  // fixed phrase, while not_found on a save drops it.
  store.fail_stores(unreachable);
  EXPECT_EQ(save_server_password(store, kId, Secret("new")).error(),
            "保存密码失败：Couldn't access platform secure storage: Cannot autolaunch D-Bus");
  store.fail_stores(broken);
  EXPECT_EQ(save_server_password(store, kId, Secret("new")).error(),
            "保存密码失败：Platform secure storage failure: Windows error code 1783");
  store.fail_stores(missing);
  EXPECT_EQ(save_server_password(store, kId, Secret("new")).error(),
            "保存密码失败：No matching entry found in secure storage");
  store.fail_stores(std::nullopt);
  EXPECT_EQ(read_text(store), "password: old");  // a failed save changed nothing

  store.fail_asks(unreachable);
  // has shares the read prefix, since it reads the password too.
  EXPECT_EQ(has_server_password(store, kId).error(),
            "读取已保存密码失败：Couldn't access platform secure storage: Cannot autolaunch D-Bus");
  store.fail_asks(broken);
  EXPECT_EQ(read_text(store),
            "error: 读取已保存密码失败：Platform secure storage failure: Windows error code 1783");
  store.fail_asks(std::nullopt);

  store.fail_erases(unreachable);
  EXPECT_EQ(delete_server_password(store, kId).error(),
            "清除已保存密码失败：Couldn't access platform secure storage: Cannot autolaunch D-Bus");
  store.fail_erases(broken);
  EXPECT_EQ(delete_server_password(store, kId).error(),
            "清除已保存密码失败：Platform secure storage failure: Windows error code 1783");
  store.fail_erases(missing);
  // not_found on delete counts as success: there is nothing to remove.
  EXPECT_TRUE(delete_server_password(store, kId).ok());
  store.fail_erases(std::nullopt);
  // The password survives every failed delete, including the not_found one reported as success,
  // because the injected error stopped the erase before the map.
  EXPECT_EQ(read_text(store), "password: old");
}

}  // namespace
}  // namespace qel::credentials
