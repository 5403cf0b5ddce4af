// What a request answers through the headless host qel-bridge, compared with
// the system's texts as written in system_texts.hpp: a request the checks
// refuse, a saved password that is not there or cannot be read, a server that
// refuses the terminal or the session. Each runs in a private keyring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_process.hpp"
#include "keyring_fixture.hpp"
#include "ssh_server.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The answer's error text; "ok: <value>" when it succeeded.
std::string error_of(const json& answer) {
  if (answer.contains("error")) return answer["error"].get<std::string>();
  return "ok: " + answer.dump();
}

// A connect_ssh request to a closed loopback port, with these fields changed:
// a check that let it through would answer the connect's failure instead.
json ssh_args(const json& changes, std::uint16_t port = free_loopback_port()) {
  json args = {{"host", "127.0.0.1"},
               {"port", port},
               {"username", "qel"},
               {"password", "pw"},
               {"credentialId", nullptr},
               {"trustedFingerprint", nullptr},
               {"cols", 80},
               {"rows", 24}};
  if (!changes.is_null()) args.update(changes);
  return args;
}

json rdp_args(const json& changes) {
  json args = {{"host", "127.0.0.1"}, {"port", free_loopback_port()}, {"username", "admin"},
               {"password", "pw"},    {"credentialId", nullptr},      {"fullscreen", false}};
  if (!changes.is_null()) args.update(changes);
  return args;
}

struct Refusal {
  const char* what;
  const char* command;
  json args;
  std::string text;
  bool text_is_prefix = false;  // the text is followed by a cause
};

class BridgeTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }

  static void expect_answers(BridgeProcess& bridge, const std::vector<Refusal>& refusals) {
    for (const Refusal& r : refusals) {
      const std::string error = error_of(bridge.call(r.command, r.args));
      if (r.text_is_prefix)
        EXPECT_TRUE(error.starts_with(r.text) && error.size() > r.text.size())
            << r.what << ": " << error;
      else
        EXPECT_EQ(error, r.text) << r.what;
    }
  }
};

// Every refusal that needs no peer, then: nothing was saved and no session
// was opened by any of them.
TEST_F(BridgeTexts, RefusedRequestsAnswerTheSystemTexts) {
  const std::vector<Refusal> refusals = {
      {"ssh: host with an underscore", "connect_ssh", ssh_args({{"host", "a_b"}}), texts::kBadHost},
      {"ssh: user name with a blank", "connect_ssh", ssh_args({{"username", "a b"}}),
       texts::kBadUsername},
      {"ssh: port 0", "connect_ssh", ssh_args({}, 0), texts::kBadPort},
      {"ssh: no password, no saved one asked for", "connect_ssh", ssh_args({{"password", ""}}),
       texts::kPasswordMissing},
      {"ssh: no password, none saved", "connect_ssh",
       ssh_args({{"password", ""}, {"credentialId", kId}}), texts::kNoSavedPassword},
      {"ssh: no password, server id broken", "connect_ssh",
       ssh_args({{"password", ""}, {"credentialId", "x_y"}}), texts::kBadServerId},
      {"rdp: host with an underscore", "open_rdp", rdp_args({{"host", "a_b"}}),
       texts::kRdpBadAddress},
      {"rdp: port 0", "open_rdp", rdp_args({{"port", 0}}), texts::kRdpBadAddress},
      {"rdp: user name with a blank", "open_rdp", rdp_args({{"username", "a b"}}),
       texts::kRdpBadUser},
      {"rdp: no password, no saved one asked for", "open_rdp", rdp_args({{"password", ""}}),
       texts::kRdpPasswordMissing},
      {"rdp: no password, none saved", "open_rdp",
       rdp_args({{"password", ""}, {"credentialId", kId}}), texts::kRdpNoSavedPassword},
      {"rdp: no password, server id broken", "open_rdp",
       rdp_args({{"password", ""}, {"credentialId", "x_y"}}), texts::kBadServerId},
      {"save: empty password",
       "save_server_password",
       {{"serverId", kId}, {"password", ""}},
       texts::kNothingToSave},
      {"save: empty password before a broken id",
       "save_server_password",
       {{"serverId", "x_y"}, {"password", ""}},
       texts::kNothingToSave},
      {"save: broken id",
       "save_server_password",
       {{"serverId", "x_y"}, {"password", "pw"}},
       texts::kBadServerId},
      {"save: over the length limit",
       "save_server_password",
       {{"serverId", kId}, {"password", std::string(1281, 'p')}},
       texts::kSaveFailed,
       true},
      {"has: broken id", "has_server_password", {{"serverId", "x_y"}}, texts::kBadServerId},
      {"delete: broken id", "delete_server_password", {{"serverId", "x_y"}}, texts::kBadServerId},
      {"input without a session",
       "send_ssh_input",
       {{"sessionId", "a"}, {"data", "x"}},
       texts::kNoActiveSession},
      {"start without a session",
       "start_ssh_session",
       {{"sessionId", "a"}},
       texts::kNoActiveSession},
  };
  BridgeProcess bridge;
  expect_answers(bridge, refusals);
  EXPECT_EQ(bridge.call("has_server_password", {{"serverId", kId}}).value("ok", json()), false);
  EXPECT_EQ(error_of(bridge.call("resize_ssh_terminal",
                                 {{"sessionId", "a"}, {"cols", 80}, {"rows", 24}})),
            texts::kNoActiveSession);
  EXPECT_TRUE(bridge.events().empty());
  EXPECT_TRUE(bridge.garbage().empty());
}

// A keyring that cannot be reached: each command answers its own lead text
// and the store's cause; a connect that needs the saved password passes the
// read's error on unchanged.
TEST_F(BridgeTexts, AnUnreachableKeyringAnswersEachCommandsLeadText) {
  const std::vector<Refusal> refusals = {
      {"has", "has_server_password", {{"serverId", kId}}, texts::kReadSavedFailed, true},
      {"save",
       "save_server_password",
       {{"serverId", kId}, {"password", "pw"}},
       texts::kSaveFailed,
       true},
      {"delete", "delete_server_password", {{"serverId", kId}}, texts::kDeleteFailed, true},
      {"ssh with the saved password", "connect_ssh",
       ssh_args({{"password", ""}, {"credentialId", kId}}), texts::kReadSavedFailed, true},
      {"rdp with the saved password", "open_rdp",
       rdp_args({{"password", ""}, {"credentialId", kId}}), texts::kReadSavedFailed, true},
  };
  BridgeProcess bridge({"DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/qel-test-bus"});
  expect_answers(bridge, refusals);
}

// A real sshd that logs the user in and then refuses what the connect asks
// for next, or that the page does not trust yet.
TEST_F(BridgeTexts, AServerThatRefusesAnswersTheStepsText) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  auto login = [&](const SshServer& server, const json& changes = json::object()) {
    json args = ssh_args({{"username", user.name()},
                          {"password", user.password()},
                          {"trustedFingerprint", server.fingerprint()}},
                         server.port());
    args.update(changes);
    return args;
  };
  struct Case {
    const char* what;
    std::vector<std::string> config;
    std::string text;
    bool text_is_prefix;
  };
  const Case cases[] = {
      {"no terminal allowed", {"PermitTTY no"}, texts::kPtyFailed, true},
      {"no session allowed", {"MaxSessions 0"}, texts::kChannelFailed, true},
  };
  BridgeProcess bridge;
  for (const Case& c : cases) {
    SshServer server({user.name()}, {.extra_config = c.config});
    expect_answers(bridge, {{c.what, "connect_ssh", login(server), c.text, c.text_is_prefix}});
  }

  SshServer server({user.name()});
  expect_answers(bridge,
                 {
                     {"wrong password", "connect_ssh", login(server, {{"password", "not-it"}}),
                      texts::kLoginFailed},
                     {"no trusted fingerprint", "connect_ssh",
                      login(server, {{"trustedFingerprint", nullptr}}),
                      texts::kHostKeyConfirmRequired + server.fingerprint()},
                     {"another fingerprint", "connect_ssh",
                      login(server, {{"trustedFingerprint", "SHA256:" + std::string(43, 'A')}}),
                      texts::kHostKeyChanged + server.fingerprint()},
                     {"closed port", "connect_ssh", ssh_args({}), texts::kConnectFailed, true},
                 });
  EXPECT_EQ(error_of(bridge.call("start_ssh_session", {{"sessionId", "a"}})),
            texts::kNoActiveSession);
}

}  // namespace
}  // namespace qel::test
