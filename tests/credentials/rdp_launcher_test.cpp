// The Remote Desktop launcher on an in-memory store and a scripted client: the
// checks and their order, the credential written, the client start and the
// clean-up after the client's end or a failed start.
#include "credentials/rdp_launcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "credentials/rdp_rules.hpp"
#include "credentials/saved_passwords.hpp"
#include "fake_rdp_client.hpp"
#include "memory_credential_store.hpp"

namespace qel::credentials {
namespace {

using namespace std::chrono_literals;
using test::FakeRdpClient;
using test::MemoryCredentialStore;

// A well-formed server id, made only of letters, digits and hyphens, used wherever a saved
// password is looked up.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds a launch request with the password wrapped in a Secret; credential id and fullscreen
// default to none and off.
RdpRequest request(std::string host, std::uint16_t port, std::string user, std::string password,
                   std::optional<std::string> credential_id = std::nullopt,
                   bool fullscreen = false) {
  RdpRequest r;
  r.host = std::move(host);
  r.port = port;
  r.username = std::move(user);
  r.password = Secret(std::move(password));
  r.credential_id = std::move(credential_id);
  r.fullscreen = fullscreen;
  return r;
}

// Waits (bounded) until the clean-up thread has removed the credential.
bool gone_within(MemoryCredentialStore& store, const std::string& target,
                 std::chrono::milliseconds limit = 5s) {
  // Polls every 2 ms and returns true as soon as no domain_password record is left under the
  // target; false once the limit passes.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!store.find(CredentialKind::domain_password, target)) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// Stores and clients outlive the detached clean-up threads that use them: they
// are never destroyed, and stay reachable so leak checkers know they are kept.
struct Fixture {
  MemoryCredentialStore store;
  FakeRdpClient client{store};
};
Fixture& fresh() {
  // The vector and every Fixture are leaked on purpose and stay reachable through this static;
  // each call appends a new store and client.
  static auto* kept = new std::vector<Fixture*>();
  kept->push_back(new Fixture());
  return *kept->back();
}

// Port 3389 is left out of the address and any other port is appended after a colon, even 1; the
// target name is the address with TERMSRV/ in front.
TEST(RdpRules, AddressAndTargetNameCarryThePortUnless3389) {
  EXPECT_EQ(rdp_server_address("win.example", 3389), "win.example");
  EXPECT_EQ(rdp_server_address("win.example", 3390), "win.example:3390");
  EXPECT_EQ(rdp_server_address("10.0.0.5", 1), "10.0.0.5:1");
  EXPECT_EQ(rdp_target_name("win.example"), "TERMSRV/win.example");
  EXPECT_EQ(rdp_target_name("win.example:3390"), "TERMSRV/win.example:3390");
}

// Each case must fail before anything is written or started, so writes() stays at zero and the
// client records no start.
TEST(OpenRdp, ChecksComeInOrderAndWriteNothingOnFailure) {
  const std::string bad_host = "远程桌面服务器地址或端口不正确。";
  const std::string bad_user = "远程桌面用户名格式不正确。";
  const std::string no_password = "请输入远程桌面密码。";
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
    std::optional<std::string> credential_id;
    std::string expected;
  };
  // Host is checked before user and user before password: port 0 with a bad user and no password
  // still gets the host text. The bounds are 253 host and 128 user characters, since 254 and 129
  // fail here. An empty password with a valid id and nothing saved gives the not-found text, and a
  // malformed id gives the id text.
  const std::vector<Case> cases = {
      {"", 3389, "admin", "pw", {}, bad_host},
      {"   ", 3389, "admin", "pw", {}, bad_host},
      {"a_b", 3389, "admin", "pw", {}, bad_host},
      {"a/b", 3389, "admin", "pw", {}, bad_host},
      {"a b", 3389, "admin", "pw", {}, bad_host},
      {"主机", 3389, "admin", "pw", {}, bad_host},
      {std::string(254, 'h'), 3389, "admin", "pw", {}, bad_host},
      {"host", 0, "admin", "pw", {}, bad_host},
      {"host", 0, "bad user", "", {}, bad_host},  // the host text wins
      {"host", 3389, "", "pw", {}, bad_user},
      {"host", 3389, "ad min", "pw", {}, bad_user},
      {"host", 3389, std::string(129, 'u'), "pw", {}, bad_user},
      {"host", 3389, "user#1", "pw", {}, bad_user},
      {"host", 3389, "admin", "", {}, no_password},
      {"host", 3389, "admin", "", kId, "没有找到已保存的远程桌面密码。"},
      {"host", 3389, "admin", "", "not an id", "服务器凭据标识无效。"},
  };
  // Each case gets its own store and client, so the counters and the start list begin empty.
  for (const auto& c : cases) {
    MemoryCredentialStore store;
    FakeRdpClient client(store);
    auto opened =
        open_rdp(request(c.host, c.port, c.user, c.password, c.credential_id), store, client);
    ASSERT_FALSE(opened.ok()) << c.host << " / " << c.user;
    EXPECT_EQ(opened.error(), c.expected) << c.host << " / " << c.user;
    EXPECT_EQ(store.writes(), 0);
    EXPECT_TRUE(client.starts().empty());
  }
}

TEST(OpenRdp, AcceptedForms) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string address;
    std::string stored_user;
  };
  // Host and user are trimmed of blanks, including a tab and the ideographic space; a backslash or
  // @ in the user is kept. An IPv6 literal on port 3389 passes through bare.
  const std::vector<Case> cases = {
      {"  win.example\t", 3389, " admin ", "win.example", "admin"},
      {"\u3000win.example", 3390, "CORP\\admin", "win.example:3390", "CORP\\admin"},
      {"10.0.0.5", 65535, "admin@corp.example", "10.0.0.5:65535", "admin@corp.example"},
      {std::string(253, 'h'), 3389, std::string(128, 'u'), std::string(253, 'h'),
       std::string(128, 'u')},
      {"fe80::1", 3389, "a-b.c_d", "fe80::1", "a-b.c_d"},
  };
  for (const auto& c : cases) {
    // A fresh fixture per case, because clean-up from an earlier case may still be running against
    // its own store.
    auto& f = fresh();
    auto opened = open_rdp(request(c.host, c.port, c.user, "pw"), f.store, f.client);
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(f.client.starts().size(), 1u);
    EXPECT_EQ(f.client.starts()[0].address, c.address);
    EXPECT_EQ(f.client.starts()[0].user, c.stored_user);
    f.client.end_all();
    EXPECT_TRUE(gone_within(f.store, "TERMSRV/" + c.address));
  }
}

TEST(OpenRdp, CredentialLivesExactlyWhileTheClientRuns) {
  auto& f = fresh();
  // The password " p w " keeps its blanks, unlike host and user.
  auto opened = open_rdp(request("win.example", 3390, "CORP\\admin", " p w ", std::nullopt, true),
                         f.store, f.client);
  ASSERT_TRUE(opened.ok()) << opened.error();

  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].address, "win.example:3390");
  EXPECT_TRUE(starts[0].fullscreen);
  // The client found the credential, password untrimmed, in UTF-16LE.
  EXPECT_EQ(starts[0].user, "CORP\\admin");
  // UTF-16LE puts a zero byte after each ASCII character, so five characters give ten bytes.
  EXPECT_EQ(starts[0].blob, (std::vector<unsigned char>{' ', 0, 'p', 0, ' ', 0, 'w', 0, ' ', 0}));

  auto record = f.store.find(CredentialKind::domain_password, "TERMSRV/win.example:3390");
  ASSERT_TRUE(record);  // still there: the client runs
  // The credential is written for the session only, with no alias or comment.
  EXPECT_EQ(record->persistence, Persistence::session);
  EXPECT_FALSE(record->alias);
  EXPECT_FALSE(record->comment);

  f.client.end_all();
  EXPECT_TRUE(gone_within(f.store, "TERMSRV/win.example:3390"));
}

TEST(OpenRdp, UsesTheSavedPasswordOnlyWhenNoneIsTyped) {
  auto& f = fresh();
  ASSERT_TRUE(save_server_password(f.store, kId, Secret("saved")).ok());

  // The empty typed password makes this launch use the saved one; the next launch types its own,
  // which wins.
  ASSERT_TRUE(open_rdp(request("a.example", 3389, "admin", "", kId), f.store, f.client).ok());
  ASSERT_TRUE(open_rdp(request("b.example", 3389, "admin", "typed", kId), f.store, f.client).ok());
  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].blob, (std::vector<unsigned char>{'s', 0, 'a', 0, 'v', 0, 'e', 0, 'd', 0}));
  EXPECT_EQ(starts[1].blob, (std::vector<unsigned char>{'t', 0, 'y', 0, 'p', 0, 'e', 0, 'd', 0}));
  // The request helper's default leaves fullscreen off.
  EXPECT_FALSE(starts[0].fullscreen);
  f.client.end_all();
  EXPECT_TRUE(gone_within(f.store, "TERMSRV/a.example"));
  EXPECT_TRUE(gone_within(f.store, "TERMSRV/b.example"));
  // The saved password itself stays.
  EXPECT_TRUE(has_server_password(f.store, kId).value());
}

TEST(OpenRdp, SavedPasswordStoreErrorsPassThroughUnchanged) {
  MemoryCredentialStore store;
  FakeRdpClient client(store);
  // Reads fail as unavailable, so the saved-password lookup fails before any credential is
  // written.
  store.fail_reads(StoreError{StoreErrorKind::unavailable, "locked", {}});
  EXPECT_EQ(open_rdp(request("host", 3389, "admin", "", kId), store, client).error(),
            "读取已保存密码失败：Couldn't access platform secure storage: locked");
  EXPECT_EQ(store.writes(), 0);
}

TEST(OpenRdp, FailedWriteStartsNothing) {
  MemoryCredentialStore store;
  FakeRdpClient client(store);
  // When the error carries a system text (its third field), that text follows the prefix and the
  // store's wording is dropped.
  store.fail_writes(
      StoreError{StoreErrorKind::other, "Windows error code 5", "Access is denied. (os error 5)"});
  EXPECT_EQ(open_rdp(request("host", 3389, "admin", "pw"), store, client).error(),
            "无法向 Windows 远程桌面提供凭据：Access is denied. (os error 5)");
  // Without a system text of its own, the store's wording stands in for it.
  store.fail_writes(StoreError{StoreErrorKind::unavailable,
                               "Cannot create an item in a locked "
                               "collection",
                               {}});
  EXPECT_EQ(open_rdp(request("host", 3389, "admin", "pw"), store, client).error(),
            "无法向 Windows 远程桌面提供凭据：Couldn't access platform secure storage: Cannot "
            "create an item in a locked collection");
  EXPECT_TRUE(client.starts().empty());
}

TEST(OpenRdp, FailedStartDeletesTheCredentialAgain) {
  struct Case {
    RdpStartFailure failure;
    std::string expected;
  };
  // A failure flagged as not found reads "program not found" and its text is ignored; otherwise
  // the failure's own text is shown.
  const std::vector<Case> cases = {
      {{true, "ignored"}, "无法启动 Windows 远程桌面：program not found"},
      {{false, "Permission denied (os error 13)"},
       "无法启动 Windows 远程桌面：Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    MemoryCredentialStore store;
    FakeRdpClient client(store);
    client.fail_with(c.failure);
    EXPECT_EQ(open_rdp(request("host", 3389, "admin", "pw"), store, client).error(), c.expected);
    ASSERT_EQ(client.starts().size(), 1u);
    EXPECT_TRUE(client.starts()[0].user.has_value());  // it was there during the start
    // The credential written for the start is removed again after the start fails.
    EXPECT_EQ(store.size(), 0u);
  }
}

TEST(OpenRdp, FirstClientsEndRemovesTheSharedCredential) {
  // Two launches to one address share the target name; when the first client
  // ends, the credential goes even though the second still runs.
  auto& f = fresh();
  ASSERT_TRUE(open_rdp(request("host", 3389, "one", "pw1"), f.store, f.client).ok());
  ASSERT_TRUE(open_rdp(request("host", 3389, "two", "pw2"), f.store, f.client).ok());
  // The second write replaced the first under the shared target, so the stored user is the second
  // launch's.
  EXPECT_EQ(f.store.find(CredentialKind::domain_password, "TERMSRV/host")->user, "two");
  f.client.end_all();
  EXPECT_TRUE(gone_within(f.store, "TERMSRV/host"));
}

}  // namespace
}  // namespace qel::credentials
