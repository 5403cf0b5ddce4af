// Saved passwords in the real Credential Manager (Wine's, under the test run):
// the credential as other programs see it, the limits this program enforces
// itself (Wine has none), and foreign credentials under the same name. Every
// test uses fresh server ids and deletes what it wrote.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <gtest/gtest.h>
#include <wincred.h>

#include <memory>
#include <string>
#include <vector>

#include "common/utf16.hpp"
#include "common/uuid.hpp"
#include "credentials/credential_manager_store.hpp"
#include "credentials/saved_passwords.hpp"

namespace qel::credentials {
namespace {

std::wstring wide(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(const wchar_t* text) {
  if (text == nullptr) return "<null>";
  const std::wstring_view view(text);
  return utf16_to_utf8(std::u16string(view.begin(), view.end())).value_or("<bad>");
}

struct CredFreeDeleter {
  void operator()(CREDENTIALW* c) const { ::CredFree(c); }
};
using Credential = std::unique_ptr<CREDENTIALW, CredFreeDeleter>;

Credential read_generic(const std::string& target) {
  CREDENTIALW* raw = nullptr;
  if (!::CredReadW(wide(target).c_str(), CRED_TYPE_GENERIC, 0, &raw)) return nullptr;
  return Credential(raw);
}

// Writes a generic credential under the server's target name as another
// program could.
void write_foreign(const std::string& server_id, std::vector<BYTE> blob) {
  std::wstring target = wide(credential_target_name(server_id));
  std::wstring user = L"someone-else";
  CREDENTIALW c{};
  c.Type = CRED_TYPE_GENERIC;
  c.TargetName = target.data();
  c.UserName = user.data();
  c.CredentialBlobSize = static_cast<DWORD>(blob.size());
  c.CredentialBlob = blob.empty() ? nullptr : blob.data();
  c.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(::CredWriteW(&c, 0)) << ::GetLastError();
}

class CredentialManager : public ::testing::Test {
 protected:
  std::string fresh_id() {
    ids_.push_back(new_uuid_v4());
    return ids_.back();
  }
  void TearDown() override {
    for (const auto& id : ids_)
      ::CredDeleteW(wide(credential_target_name(id)).c_str(), CRED_TYPE_GENERIC, 0);
  }
  CredentialManagerStore store;

 private:
  std::vector<std::string> ids_;
};

TEST_F(CredentialManager, SavedPasswordIsAGenericCredentialOtherProgramsSeeAsSpecified) {
  const std::string id = fresh_id();
  ASSERT_TRUE(save_server_password(store, id, Secret(std::string("pw密码😀"))));

  const Credential c = read_generic(id + ".com.vandremoor.ssh-assistant");
  ASSERT_NE(c, nullptr) << ::GetLastError();
  EXPECT_EQ(c->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(c->Flags, 0u);
  EXPECT_EQ(narrow(c->UserName), id);
  EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
  EXPECT_EQ(c->AttributeCount, 0u);
  EXPECT_TRUE(c->TargetAlias == nullptr || c->TargetAlias[0] == L'\0');
  ASSERT_NE(c->Comment, nullptr);
  EXPECT_LE(narrow(c->Comment).size(), 256u);
  // UTF-16LE without a terminator: 2 + 2 + 2 (surrogate pair) code units.
  const std::vector<unsigned char> expected = {'p',  0,    'w',  0,    0xC6, 0x5B,
                                               0x01, 0x78, 0x3D, 0xD8, 0x00, 0xDE};
  ASSERT_EQ(c->CredentialBlobSize, expected.size());
  EXPECT_EQ(std::vector<unsigned char>(c->CredentialBlob, c->CredentialBlob + expected.size()),
            expected);
}

TEST_F(CredentialManager, SaveAskReplaceAndDeleteRoundTrip) {
  const std::string id = fresh_id();
  EXPECT_FALSE(has_server_password(store, id).value());
  EXPECT_TRUE(delete_server_password(store, id));  // nothing there is no error

  ASSERT_TRUE(save_server_password(store, id, Secret(std::string("first"))));
  ASSERT_TRUE(save_server_password(store, id, Secret(std::string("   "))));
  EXPECT_TRUE(has_server_password(store, id).value());
  SavedPasswordRead read = read_saved_password(store, id);
  ASSERT_FALSE(read.error);
  ASSERT_TRUE(read.password);
  EXPECT_EQ(read.password->view(), "   ");

  ASSERT_TRUE(delete_server_password(store, id));
  EXPECT_FALSE(has_server_password(store, id).value());
  EXPECT_EQ(read_generic(credential_target_name(id)), nullptr);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_NOT_FOUND));
}

TEST_F(CredentialManager, PasswordLimitIsEnforcedHereWhereWindowsWouldRefuse) {
  const std::string id = fresh_id();
  // 1,280 code units fit; one more does not, and a character beyond the BMP
  // takes two.
  EXPECT_TRUE(save_server_password(store, id, Secret(std::string(1280, 'a'))));
  const std::string too_long_text =
      "保存密码失败：Attribute 'password encoded as UTF-16' is longer than platform limit of "
      "2560 chars";
  for (const std::string& password : {std::string(1281, 'b'), std::string(1279, 'c') + "😀"}) {
    const auto saved = save_server_password(store, id, Secret(std::string(password)));
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), too_long_text);
  }
  // The refused saves left the earlier password alone.
  const Credential c = read_generic(credential_target_name(id));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->CredentialBlobSize, 2560u);

  // The store itself refuses a longer blob before calling Windows.
  const std::string other = fresh_id();
  const auto refused = store.store(other, Secret(std::string(2562, 'x')), kNoDeadline);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, StoreErrorKind::too_long);
  EXPECT_EQ(refused->detail, "Attribute 'secret' is longer than platform limit of 2560 chars");
  EXPECT_EQ(read_generic(credential_target_name(other)), nullptr);
}

TEST_F(CredentialManager, ForeignCredentialsUnderTheSameNameAreReadByTheirBlobAlone) {
  struct Case {
    std::vector<BYTE> blob;
    bool readable;
    std::string password;
  };
  const std::vector<Case> cases = {
      {{'a', 0, 'b'}, false, ""},         // odd length
      {{0x00, 0xD8, 'a', 0}, false, ""},  // unpaired surrogate
      {{}, true, ""},                     // empty: the empty password
      {{'o', 0, 'k', 0}, true, "ok"},     // user name and persistence do not matter
  };
  for (const Case& c : cases) {
    const std::string id = fresh_id();
    write_foreign(id, c.blob);
    SavedPasswordRead read = read_saved_password(store, id);
    if (!c.readable) {
      ASSERT_TRUE(read.error);
      EXPECT_EQ(read.error->text, "读取已保存密码失败：Data is not UTF-8 encoded");
      EXPECT_EQ(has_server_password(store, id).error(),
                "读取已保存密码失败：Data is not UTF-8 encoded");
    } else {
      ASSERT_FALSE(read.error);
      ASSERT_TRUE(read.password);
      EXPECT_EQ(read.password->view(), c.password);
      EXPECT_TRUE(has_server_password(store, id).value());
    }
    // A delete removes it whoever wrote it.
    EXPECT_TRUE(delete_server_password(store, id));
    EXPECT_EQ(read_generic(credential_target_name(id)), nullptr);
  }
}

TEST_F(CredentialManager, InvalidIdsNeverReachTheStore) {
  for (const std::string& id :
       std::vector<std::string>{"", "a_b", "a.b", "a b", "中", std::string(65, 'a')}) {
    EXPECT_EQ(save_server_password(store, id, Secret(std::string("pw"))).error(),
              "服务器凭据标识无效。");
    EXPECT_EQ(has_server_password(store, id).error(), "服务器凭据标识无效。");
    EXPECT_EQ(delete_server_password(store, id).error(), "服务器凭据标识无效。");
  }
  // The empty password is refused before the id is looked at.
  EXPECT_EQ(save_server_password(store, "a_b", Secret()).error(), "没有可保存的密码。");
}

TEST(CredentialManagerTexts, WindowsCodesInWords) {
  EXPECT_EQ(windows_code_text(87), "Windows ERROR_INVALID_PARAMETER");
  EXPECT_EQ(windows_code_text(1004), "Windows ERROR_INVALID_FLAGS");
  EXPECT_EQ(windows_code_text(1312), "Windows ERROR_NO_SUCH_LOGON_SESSION");
  EXPECT_EQ(windows_code_text(2202), "Windows ERROR_BAD_USERNAME");
  EXPECT_EQ(windows_code_text(5), "Windows error code 5");
}

}  // namespace
}  // namespace qel::credentials
