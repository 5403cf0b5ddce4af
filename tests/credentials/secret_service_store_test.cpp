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

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kTarget = std::string(kId) + ".com.vandremoor.ssh-assistant";
constexpr const char* kSchema = "com.vandremoor.ssh-assistant.Credential";

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }

  std::vector<test::FoundItem> items(const char* kind, const std::string& target) {
    return test::find_items({{"xdg:schema", kSchema}, {"kind", kind}, {"target", target}});
  }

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
  EXPECT_TRUE(delete_server_password(store, kId).ok());

  ASSERT_TRUE(save_server_password(store, kId, Secret("pässword 😀")).ok());
  EXPECT_TRUE(has_server_password(store, kId).value());
  EXPECT_EQ(read_text(), "password: pässword 😀");

  // One item, in the login keyring, described by attributes that hold no password.
  const auto found = items("generic", kTarget);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.starts_with("/org/freedesktop/secrets/collection/login/"))
      << found[0].path;
  const auto& attributes = found[0].attributes;
  ASSERT_EQ(attributes.size(), 6u);
  EXPECT_EQ(attributes[0], "alias=");
  EXPECT_TRUE(attributes[1].starts_with("comment=QEL ")) << attributes[1];
  EXPECT_EQ(attributes[2], "kind=generic");
  EXPECT_EQ(attributes[3], "target=" + kTarget);
  EXPECT_EQ(attributes[4], "user=" + std::string(kId));
  EXPECT_EQ(attributes[5], std::string("xdg:schema=") + kSchema);

  // The blob is the password in UTF-16LE: "abc" takes six bytes.
  ASSERT_TRUE(save_server_password(store, kId, Secret("abc")).ok());
  StoreRead raw = store.read(CredentialKind::generic, kTarget);
  ASSERT_TRUE(raw.credential);
  EXPECT_EQ(std::vector<unsigned char>(raw.credential->blob.view().begin(),
                                       raw.credential->blob.view().end()),
            (std::vector<unsigned char>{'a', 0, 'b', 0, 'c', 0}));
  EXPECT_EQ(items("generic", kTarget).size(), 1u);  // replaced, not added

  ASSERT_TRUE(delete_server_password(store, kId).ok());
  EXPECT_FALSE(has_server_password(store, kId).value());
  EXPECT_TRUE(items("generic", kTarget).empty());
  EXPECT_TRUE(delete_server_password(store, kId).ok());
}

TEST_F(SecretServiceStoreTest, BlobsOtherProgramsWroteAreCheckedOnRead) {
  const unsigned char odd[] = {'p', 0, 'w'};
  CredentialRecord record{CredentialKind::generic, kTarget, kId, "", std::nullopt, odd,
                          Persistence::enterprise};
  ASSERT_FALSE(store.write(record));
  EXPECT_EQ(has_server_password(store, kId).error(),
            "读取已保存密码失败：Data is not UTF-8 encoded");

  const unsigned char lone_surrogate[] = {0x3D, 0xD8};
  record.blob = lone_surrogate;
  ASSERT_FALSE(store.write(record));
  EXPECT_EQ(read_text(), "error: 读取已保存密码失败：Data is not UTF-8 encoded");

  record.blob = {};  // an empty password
  ASSERT_FALSE(store.write(record));
  EXPECT_EQ(read_text(), "password: ");
  EXPECT_TRUE(has_server_password(store, kId).value());
}

TEST_F(SecretServiceStoreTest, SessionCredentialsStayInTheSessionCollection) {
  const unsigned char blob[] = {'p', 0, 'w', 0};
  CredentialRecord record{CredentialKind::domain_password,
                          "TERMSRV/host:3390",
                          "CORP\\admin",
                          std::nullopt,
                          std::nullopt,
                          blob,
                          Persistence::session};
  ASSERT_FALSE(store.write(record));
  auto found = items("domain-password", "TERMSRV/host:3390");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.starts_with("/org/freedesktop/secrets/collection/session/"))
      << found[0].path;

  // Written again for another user: still one credential, the newer one.
  record.user = "other";
  ASSERT_FALSE(store.write(record));
  ASSERT_EQ(items("domain-password", "TERMSRV/host:3390").size(), 1u);
  StoreRead read = store.read(CredentialKind::domain_password, "TERMSRV/host:3390");
  ASSERT_TRUE(read.credential);
  EXPECT_EQ(read.credential->user, "other");

  // Kinds are apart: the generic kind with this target is not there.
  EXPECT_EQ(store.read(CredentialKind::generic, "TERMSRV/host:3390").error->kind,
            StoreErrorKind::not_found);
  EXPECT_FALSE(store.remove(CredentialKind::domain_password, "TERMSRV/host:3390"));
  EXPECT_EQ(store.remove(CredentialKind::domain_password, "TERMSRV/host:3390")->kind,
            StoreErrorKind::not_found);
}

TEST_F(SecretServiceStoreTest, MovingBetweenCollectionsLeavesOneCredential) {
  const unsigned char blob[] = {'p', 0};
  CredentialRecord record{CredentialKind::generic, "t", "u", std::nullopt, std::nullopt, blob,
                          Persistence::session};
  ASSERT_FALSE(store.write(record));
  record.persistence = Persistence::enterprise;
  ASSERT_FALSE(store.write(record));
  auto found = items("generic", "t");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_TRUE(found[0].path.starts_with("/org/freedesktop/secrets/collection/login/"))
      << found[0].path;
}

TEST_F(SecretServiceStoreTest, LockedCollectionIsAnErrorNeverNoPassword) {
  ASSERT_TRUE(save_server_password(store, kId, Secret("pw")).ok());
  test::lock_default_collection();

  const std::string prefix = "Couldn't access platform secure storage: ";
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
  EXPECT_EQ(items("generic", kTarget).size(), 1u);  // still there, unchanged
}

TEST_F(SecretServiceStoreTest, PasswordReachesNoFileInTheClear) {
  const std::string password = "Unique-Pa55word-7f3e";
  ASSERT_TRUE(save_server_password(store, kId, Secret(password)).ok());
  ASSERT_TRUE(has_server_password(store, kId).value());
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  EXPECT_EQ(test::files_containing(test::keyring_root(), password), std::vector<std::string>{});
  EXPECT_EQ(test::files_containing(test::keyring_root(), wide), std::vector<std::string>{});
}

}  // namespace
}  // namespace qel::credentials
