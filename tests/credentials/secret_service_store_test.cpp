// The saved-password rules and the store itself against a real Secret Service:
// gnome-keyring in a private D-Bus session (tests/support/with-keyring.sh).
#include "credentials/secret_service_store.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf16.hpp"
#include "credentials/saved_passwords.hpp"
#include "keyring_fixture.hpp"

namespace qel::credentials {
namespace {

// The server id passed to every call; the round-trip test shows it stored as the user attribute,
// and kTarget appends the program suffix to it to form the target attribute.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kTarget = std::string(kId) + ".com.vandremoor.ssh-assistant";
constexpr const char* kSchema = "com.vandremoor.ssh-assistant.Credential";

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  // Every test is skipped unless a private keyring session is running, so the assertions only ever
  // run against the session the wrapper script starts.
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }

  // Searches by schema, kind and target only, so an item with extra attributes or in another
  // collection still matches; tests compare the count to tell a replacement from an added item.
  std::vector<test::FoundItem> items(const std::string& target = kTarget) {
    return test::find_items({{"xdg:schema", kSchema}, {"kind", "generic"}, {"target", target}});
  }

  // Checks the error before the password, so a failed read always shows as "error: …" and never as
  // "none".
  std::string read_text(std::string_view id = kId) {
    SavedPasswordRead read = read_saved_password(store, id);
    if (read.error) return "error: " + read.error->text;
    if (!read.password) return "none";
    return "password: " + std::string(read.password->view());
  }

  SecretServiceStore store;
};

TEST_F(SecretServiceStoreTest, SaveHasReadDeleteRoundTrip) {
  EXPECT_EQ(read_text(), "none");
  EXPECT_FALSE(has_server_password(store, kId).value());
  // Deleting when nothing is saved counts as success, both here and again at the end of the test.
  EXPECT_TRUE(delete_server_password(store, kId).ok());

  ASSERT_TRUE(save_server_password(store, kId, Secret("pässword 😀")).ok());
  EXPECT_TRUE(has_server_password(store, kId).value());
  EXPECT_EQ(read_text(), "password: pässword 😀");

  // One item, in the login keyring, described by attributes that hold no password.
  const auto found = items();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.starts_with("/org/freedesktop/secrets/collection/login/"))
      << found[0].path;
  const auto& attributes = found[0].attributes;
  // Exactly four attributes in this order: user holds the server id and target the id plus suffix,
  // and none holds the password.
  ASSERT_EQ(attributes.size(), 4u);
  EXPECT_EQ(attributes[0], "kind=generic");
  EXPECT_EQ(attributes[1], "target=" + kTarget);
  EXPECT_EQ(attributes[2], "user=" + std::string(kId));
  EXPECT_EQ(attributes[3], std::string("xdg:schema=") + kSchema);

  // The blob is the password in UTF-16LE: "abc" takes six bytes.
  ASSERT_TRUE(save_server_password(store, kId, Secret("abc")).ok());
  // ask returns the stored blob without the UTF-16 decoding that read_saved_password applies, so
  // the bytes can be compared directly.
  StoredPassword raw = store.ask(kId, kNoDeadline);
  ASSERT_FALSE(raw.error);
  EXPECT_EQ(raw.blob.view(), std::string_view("a\0b\0c\0", 6));
  EXPECT_EQ(items().size(), 1u);  // replaced, not added

  ASSERT_TRUE(delete_server_password(store, kId).ok());
  EXPECT_FALSE(has_server_password(store, kId).value());
  EXPECT_TRUE(items().empty());
  EXPECT_TRUE(delete_server_password(store, kId).ok());
}

TEST_F(SecretServiceStoreTest, BlobsOtherProgramsWroteAreCheckedOnRead) {
  // Writing through store.store skips the UTF-8 to UTF-16 conversion; a three-byte blob has an odd
  // length, and the read reports an error instead of true or false.
  ASSERT_FALSE(store.store(kId, Secret(std::string("p\0w", 3)), kNoDeadline));
  EXPECT_EQ(has_server_password(store, kId).error(),
            "读取已保存密码失败：Data is not UTF-8 encoded");

  ASSERT_FALSE(
      store.store(kId, Secret(std::string("\x3D\xD8", 2)), kNoDeadline));  // a lone surrogate
  EXPECT_EQ(read_text(), "error: 读取已保存密码失败：Data is not UTF-8 encoded");

  // An empty blob reads as an empty password, so has_server_password answers true rather than
  // treating it as none.
  ASSERT_FALSE(store.store(kId, Secret(std::string()), kNoDeadline));  // an empty password
  EXPECT_EQ(read_text(), "password: ");
  EXPECT_TRUE(has_server_password(store, kId).value());
}

TEST_F(SecretServiceStoreTest, ItemsOfEarlierVersionsAreReadAndReplaced) {
  // Earlier versions added an empty alias and a comment to every item.
  const std::vector<std::pair<std::string, std::string>> earlier = {
      {"xdg:schema", kSchema}, {"kind", "generic"}, {"target", kTarget},
      {"user", kId},           {"alias", ""},       {"comment", "QEL saved-password store 0.5.5"}};
  // Puts an item with six attributes; the read still finds it because the search matches the four
  // shared attributes.
  test::put_item(earlier, std::string("o\0l\0d\0", 6));
  EXPECT_EQ(read_text(), "password: old");

  ASSERT_TRUE(save_server_password(store, kId, Secret("new")).ok());
  ASSERT_EQ(items().size(), 1u);
  // The save leaves a single item with only the current four attributes, so the old item was
  // replaced, not kept alongside.
  EXPECT_EQ(items()[0].attributes.size(), 4u);
  EXPECT_EQ(read_text(), "password: new");

  ASSERT_TRUE(delete_server_password(store, kId).ok());
  // Writes the old-style item again to show that delete alone also removes an item carrying the
  // extra attributes.
  test::put_item(earlier, std::string("o\0l\0d\0", 6));
  ASSERT_TRUE(delete_server_password(store, kId).ok());
  EXPECT_TRUE(items().empty());
}

TEST_F(SecretServiceStoreTest, AnItemInAnotherCollectionIsReplacedToo) {
  // The old item is put in the session collection; after the save exactly one item remains, and it
  // is in login.
  test::put_item({{"xdg:schema", kSchema}, {"kind", "generic"}, {"target", kTarget}, {"user", kId}},
                 std::string("o\0l\0d\0", 6), "session");
  ASSERT_TRUE(save_server_password(store, kId, Secret("new")).ok());
  auto found = items();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.starts_with("/org/freedesktop/secrets/collection/login/"))
      << found[0].path;
  EXPECT_EQ(read_text(), "password: new");
}

TEST_F(SecretServiceStoreTest, LockedCollectionIsAnErrorNeverNoPassword) {
  ASSERT_TRUE(save_server_password(store, kId, Secret("pw")).ok());
  test::lock_default_collection();

  const std::string prefix = "Couldn't access platform secure storage: ";
  // With the collection locked, the lookup must fail; answering false would make a locked password
  // look absent.
  auto has = has_server_password(store, kId);
  ASSERT_FALSE(has.ok()) << "a locked password was taken for none";
  EXPECT_TRUE(has.error().starts_with("读取已保存密码失败：" + prefix)) << has.error();
  EXPECT_TRUE(read_text().starts_with("error: 读取已保存密码失败：" + prefix)) << read_text();

  auto saved = save_server_password(store, kId, Secret("new"));
  ASSERT_FALSE(saved.ok());
  EXPECT_TRUE(saved.error().starts_with("保存密码失败：" + prefix)) << saved.error();

  auto deleted = delete_server_password(store, kId);
  ASSERT_FALSE(deleted.ok()) << "a delete that did not happen answered success";
  EXPECT_TRUE(deleted.error().starts_with("清除已保存密码失败：" + prefix)) << deleted.error();
  // The failed delete left the item in place.
  EXPECT_EQ(items().size(), 1u);  // still there, unchanged
}

TEST_F(SecretServiceStoreTest, PasswordReachesNoFileInTheClear) {
  const std::string password = "Unique-Pa55word-7f3e";
  ASSERT_TRUE(save_server_password(store, kId, Secret(password)).ok());
  ASSERT_TRUE(has_server_password(store, kId).value());
  // The blob is stored as UTF-16LE, so both the UTF-8 and the wide byte forms of the password are
  // searched for in every file under the keyring root.
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  EXPECT_EQ(test::files_containing(test::keyring_root(), password), std::vector<std::string>{});
  EXPECT_EQ(test::files_containing(test::keyring_root(), wide), std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::credentials
