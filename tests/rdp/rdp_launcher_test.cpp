// The Remote Desktop launcher on an in-memory password store and a scripted
// client: the checks and their order, the password choice, the login handed to
// the client, and the texts of a failed start.
#include "rdp/rdp_launcher.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "credentials/saved_passwords.hpp"
#include "fake_rdp_client.hpp"
#include "memory_password_store.hpp"
#include "rdp/rdp_rules.hpp"
#include "rdp_requests.hpp"

namespace qel::rdp {
namespace {

using credentials::StoreError;
using credentials::StoreErrorKind;
using test::FakeRdpClient;
using test::MemoryPasswordStore;
using test::rdp_request;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Clients outlive the detached threads that wait for their processes: they are
// never destroyed, and stay reachable so leak checkers know they are kept.
struct Fixture {
  MemoryPasswordStore store;
  FakeRdpClient client;

  Result<void> open(RdpRequest request) {
    return open_rdp(
        std::move(request),
        [this](std::string_view id) { return credentials::read_saved_password(store, id); },
        client);
  }
};
Fixture& fresh() {
  static auto* kept = new std::vector<Fixture*>();
  kept->push_back(new Fixture());
  return *kept->back();
}

TEST(RdpRules, AddressCarriesThePortUnless3389) {
  EXPECT_EQ(rdp_server_address("win.example", 3389), "win.example");
  EXPECT_EQ(rdp_server_address("win.example", 3390), "win.example:3390");
  EXPECT_EQ(rdp_server_address("10.0.0.5", 1), "10.0.0.5:1");
}

TEST(OpenRdp, ChecksComeInOrderAndStartNothingOnFailure) {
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
  for (const auto& c : cases) {
    auto& f = fresh();
    auto opened = f.open(rdp_request(c.host, c.port, c.user, c.password, c.credential_id));
    ASSERT_FALSE(opened.ok()) << c.host << " / " << c.user;
    EXPECT_EQ(opened.error(), c.expected) << c.host << " / " << c.user;
    EXPECT_TRUE(f.client.starts().empty());
  }
}

TEST(OpenRdp, AcceptedForms) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string address;
    std::string given_user;
  };
  const std::vector<Case> cases = {
      {"  win.example\t", 3389, " admin ", "win.example", "admin"},
      {"\u3000win.example", 3390, "CORP\\admin", "win.example:3390", "CORP\\admin"},
      {"10.0.0.5", 65535, "admin@corp.example", "10.0.0.5:65535", "admin@corp.example"},
      {std::string(253, 'h'), 3389, std::string(128, 'u'), std::string(253, 'h'),
       std::string(128, 'u')},
      {"fe80::1", 3389, "a-b.c_d", "fe80::1", "a-b.c_d"},
  };
  for (const auto& c : cases) {
    auto& f = fresh();
    auto opened = f.open(rdp_request(c.host, c.port, c.user, "pw"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(f.client.starts().size(), 1u);
    EXPECT_EQ(f.client.starts()[0].address, c.address);
    EXPECT_EQ(f.client.starts()[0].user, c.given_user);
    f.client.end_all();
  }
}

TEST(OpenRdp, TheClientGetsTheLoginAndTheStoreStaysUntouched) {
  auto& f = fresh();
  auto opened = f.open(rdp_request("win.example", 3390, "CORP\\admin", " p w ", std::nullopt, true));
  ASSERT_TRUE(opened.ok()) << opened.error();

  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].address, "win.example:3390");
  EXPECT_TRUE(starts[0].fullscreen);
  EXPECT_EQ(starts[0].user, "CORP\\admin");
  EXPECT_EQ(starts[0].password, " p w ");  // untrimmed
  // Nothing is written anywhere for a launch.
  EXPECT_EQ(f.store.stores(), 0);
  EXPECT_EQ(f.store.size(), 0u);
  f.client.end_all();
}

TEST(OpenRdp, UsesTheSavedPasswordOnlyWhenNoneIsTyped) {
  auto& f = fresh();
  ASSERT_TRUE(credentials::save_server_password(f.store, kId, Secret("saved")).ok());

  ASSERT_TRUE(f.open(rdp_request("a.example", 3389, "admin", "", kId)).ok());
  ASSERT_TRUE(f.open(rdp_request("b.example", 3389, "admin", "typed", kId)).ok());
  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].password, "saved");
  EXPECT_EQ(starts[1].password, "typed");
  EXPECT_FALSE(starts[0].fullscreen);
  f.client.end_all();
  // The saved password itself stays.
  EXPECT_TRUE(credentials::has_server_password(f.store, kId).value());
}

TEST(OpenRdp, SavedPasswordStoreErrorsPassThroughUnchanged) {
  auto& f = fresh();
  f.store.fail_asks(StoreError{StoreErrorKind::unavailable, "locked"});
  EXPECT_EQ(f.open(rdp_request("host", 3389, "admin", "", kId)).error(),
            "读取已保存密码失败：Couldn't access platform secure storage: locked");
  EXPECT_TRUE(f.client.starts().empty());
}

TEST(OpenRdp, FailedStartSaysWhy) {
  struct Case {
    RdpStartFailure failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{true, "ignored"}, "无法启动 Windows 远程桌面：program not found"},
      {{false, "Permission denied (os error 13)"},
       "无法启动 Windows 远程桌面：Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    auto& f = fresh();
    f.client.fail_with(c.failure);
    EXPECT_EQ(f.open(rdp_request("host", 3389, "admin", "pw")).error(), c.expected);
    ASSERT_EQ(f.client.starts().size(), 1u);
    EXPECT_EQ(f.store.size(), 0u);
  }
}

TEST(OpenRdp, TwoLaunchesToOneAddressAreIndependent) {
  auto& f = fresh();
  ASSERT_TRUE(f.open(rdp_request("host", 3389, "one", "pw1")).ok());
  ASSERT_TRUE(f.open(rdp_request("host", 3389, "two", "pw2")).ok());
  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].user, "one");
  EXPECT_EQ(starts[0].password, "pw1");
  EXPECT_EQ(starts[1].user, "two");
  EXPECT_EQ(starts[1].password, "pw2");
  f.client.end_all();
}

}  // namespace
}  // namespace qel::rdp
