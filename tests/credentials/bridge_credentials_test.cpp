// The three password commands and open_rdp through the headless host qel-bridge,
// against the private keyring and a stand-in xfreerdp.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "bridge_process.hpp"
#include "key_peers.hpp"
#include "keyring_fixture.hpp"
#include "rdp_shadow_server.hpp"
#include "rdp_stand_in.hpp"
#include "ssh_server.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kUnavailable = "Couldn't access platform secure storage: ";

json ok(const json& value) {
  return value;
}

// The answer's value, or its error text prefixed with "error: ".
json outcome(const json& answer) {
  if (answer.contains("ok")) return answer["ok"];
  if (answer.contains("error")) return "error: " + answer["error"].get<std::string>();
  return "no answer: " + answer.dump();
}

json rdp_args(const std::string& password, const json& credential_id = nullptr) {
  return {{"host", "127.0.0.1"},           {"port", 3390},
          {"username", "admin"},           {"password", password},
          {"credentialId", credential_id}, {"fullscreen", false}};
}

class BridgeCredentialsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }
};

TEST_F(BridgeCredentialsTest, PasswordCommands) {
  BridgeProcess bridge;
  EXPECT_EQ(outcome(bridge.call("has_server_password", {{"serverId", kId}})), ok(false));
  EXPECT_EQ(outcome(bridge.call("delete_server_password", {{"serverId", kId}})), ok(nullptr));
  EXPECT_EQ(outcome(bridge.call("save_server_password", {{"serverId", kId}, {"password", "pw"}})),
            ok(nullptr));
  EXPECT_EQ(outcome(bridge.call("has_server_password", {{"serverId", kId}})), ok(true));
  EXPECT_EQ(outcome(bridge.call("delete_server_password", {{"serverId", kId}})), ok(nullptr));
  EXPECT_EQ(outcome(bridge.call("has_server_password", {{"serverId", kId}})), ok(false));

  EXPECT_EQ(outcome(bridge.call("save_server_password", {{"serverId", "x y"}, {"password", ""}})),
            "error: 没有可保存的密码。");
  EXPECT_EQ(outcome(bridge.call("has_server_password", {{"serverId", "x_y"}})),
            "error: 服务器凭据标识无效。");
  EXPECT_EQ(outcome(bridge.call("save_server_password",
                                {{"serverId", kId}, {"password", std::string(1281, 'p')}})),
            "error: 保存密码失败：Attribute 'password encoded as UTF-16' is longer than platform "
            "limit of 2560 chars");

  // A locked keyring is an error, not "no password".
  ASSERT_EQ(outcome(bridge.call("save_server_password", {{"serverId", kId}, {"password", "pw"}})),
            ok(nullptr));
  lock_default_collection();
  const json has = outcome(bridge.call("has_server_password", {{"serverId", kId}}));
  ASSERT_TRUE(has.is_string()) << has.dump();
  EXPECT_TRUE(has.get<std::string>().starts_with("error: 读取已保存密码失败：" + kUnavailable))
      << has.dump();
  EXPECT_TRUE(bridge.garbage().empty());
}

TEST_F(BridgeCredentialsTest, UnreachableStore) {
  BridgeProcess bridge({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qel-test-bus"});
  const std::vector<std::pair<std::string, json>> calls = {
      {"读取已保存密码失败：", bridge.call("has_server_password", {{"serverId", kId}})},
      {"保存密码失败：",
       bridge.call("save_server_password", {{"serverId", kId}, {"password", "pw"}})},
      {"清除已保存密码失败：", bridge.call("delete_server_password", {{"serverId", kId}})},
      {"读取已保存密码失败：", bridge.call("open_rdp", rdp_args("", kId))},
  };
  for (const auto& [prefix, answer] : calls) {
    const json result = outcome(answer);
    ASSERT_TRUE(result.is_string()) << answer.dump();
    EXPECT_TRUE(result.get<std::string>().starts_with("error: " + prefix + kUnavailable))
        << result.dump();
  }
}

TEST_F(BridgeCredentialsTest, OpenRdpKeepsTheClientOffTheProtocolChannel) {
  // A real Remote Desktop server for the certificate the launch reads first;
  // the client is the stand-in.
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  RdpStandIn stand_in;
  BridgeProcess bridge(stand_in.environment());
  ASSERT_EQ(
      outcome(bridge.call("save_server_password", {{"serverId", kId}, {"password", "s4ved"}})),
      ok(nullptr));

  json args = rdp_args("", kId);
  args["port"] = server.port();
  args["trustedFingerprint"] = server.fingerprint();
  EXPECT_EQ(outcome(bridge.call("open_rdp", args)), ok(nullptr));
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_EQ(stand_in.recorded("stdin"), "s4ved\n");
  EXPECT_EQ(stand_in.recorded("credential"), "missing\n");
  // The stand-in printed a line on its standard output: it must not have
  // reached the host's, which carries only answers and events.
  EXPECT_EQ(outcome(bridge.call("has_server_password", {{"serverId", kId}})), ok(true));
  stand_in.release();
  const auto ended =
      bridge.wait_event([](const json& line) { return line.value("event", "") == "rdp-status"; });
  ASSERT_TRUE(ended.has_value());
  EXPECT_EQ((*ended)["payload"]["status"], "ended") << ended->dump();
  EXPECT_TRUE(bridge.garbage().empty());
  for (const auto& line : bridge.lines())
    EXPECT_TRUE(line.contains("id") || line.value("event", "") == "rdp-status") << line.dump();
  EXPECT_FALSE(remote_desktop_items_present());
}

TEST_F(BridgeCredentialsTest, OpenRdpWithoutAClient) {
  RdpStandIn stand_in;
  BridgeProcess bridge({"PATH=" + stand_in.record_dir()});
  // Told before the server is asked for its certificate (nothing listens there).
  EXPECT_EQ(
      outcome(bridge.call("open_rdp", rdp_args("pw"))),
      "error: 无法启动远程桌面客户端：未找到 xfreerdp，请先安装 FreeRDP（软件包 freerdp2-x11）。");
  EXPECT_EQ(outcome(bridge.call("open_rdp", rdp_args(""))), "error: 请输入远程桌面密码。");
  EXPECT_FALSE(remote_desktop_items_present());
}

// A key's passphrase saved like a password (same command, same server id) opens
// the key when the page sends no passphrase; an agent login never reads it.
TEST_F(BridgeCredentialsTest, ASavedPassphraseOpensAKey) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  SshServer server({user.name()});
  KeyFolder keys;
  const auto key = keys.make("locked", "ed25519", "saved passphrase");
  SshServer::authorize_key(user, key.public_line);
  BridgeProcess bridge;
  json args = {{"host", "127.0.0.1"},
               {"port", server.port()},
               {"username", user.name()},
               {"password", ""},
               {"credentialId", kId},
               {"trustedFingerprint", server.fingerprint()},
               {"cols", 80},
               {"rows", 24},
               {"auth", "key"},
               {"keyFile", key.path}};
  // Nothing saved yet: tried without a passphrase.
  EXPECT_EQ(outcome(bridge.call("connect_ssh", args, 40s)),
            "error: 私钥口令不正确，或私钥格式不受支持。");
  ASSERT_EQ(outcome(bridge.call("save_server_password",
                                {{"serverId", kId}, {"password", "saved passphrase"}})),
            ok(nullptr));
  const json opened = outcome(bridge.call("connect_ssh", args, 40s));
  ASSERT_TRUE(opened.is_string() && opened.get<std::string>().size() == 36) << opened.dump();
  EXPECT_NE(server.log().find("Accepted publickey for " + user.name()), std::string::npos);

  // A locked keyring is the store's error for a key as for a password; an agent
  // login does not ask the store at all (and, with no agent, says so).
  lock_default_collection();
  const json locked = outcome(bridge.call("connect_ssh", args, 40s));
  ASSERT_TRUE(locked.is_string());
  EXPECT_TRUE(locked.get<std::string>().starts_with("error: 读取已保存密码失败：")) << locked;
  args["auth"] = "agent";
  BridgeProcess no_agent({"SSH_AUTH_SOCK=" + keys.path() + "/none"});
  EXPECT_EQ(outcome(no_agent.call("connect_ssh", args, 40s)), "error: 未找到正在运行的 SSH 代理。");
}

}  // namespace
}  // namespace qel::test
