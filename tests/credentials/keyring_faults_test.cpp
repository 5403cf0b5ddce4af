// Keyring faults through qel-bridge, against the private gnome-keyring: a
// daemon that stops while in use, a locked keyring, a daemon that hangs. In each
// the user sees one error text for the credential command (the store's words
// after "读取已保存密码失败：" and the like), every other command answers at once,
// and once the keyring is back the saved password is still there.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "bridge_process.hpp"
#include "keyring_fixture.hpp"

namespace qel::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kId = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
const std::string kReadFailed = "读取已保存密码失败：Couldn't access platform secure storage: ";

std::string error_of(const json& answer) {
  return answer.contains("error") ? answer["error"].get<std::string>()
                                  : "no error: " + answer.dump();
}

json rdp_with_saved_password() {
  return {{"host", "127.0.0.1"}, {"port", 3390},        {"username", "admin"},
          {"password", ""},      {"credentialId", kId}, {"fullscreen", false}};
}

// Unrelated commands answer within a second while the keyring is out.
void expect_other_commands_answer(BridgeProcess& bridge) {
  for (int i = 0; i < 3; ++i) {
    const auto asked = Clock::now();
    const json answer = bridge.call("disconnect_ssh", {{"sessionId", "x"}}, 5s);
    EXPECT_TRUE(answer.contains("ok") && answer["ok"].is_null()) << answer;
    const json refused = bridge.call("open_rdp", {{"host", "h"}}, 5s);
    EXPECT_TRUE(refused.contains("error")) << refused;
    EXPECT_LT(Clock::now() - asked, 1s);
  }
}

class KeyringFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    const json saved =
        bridge_.call("save_server_password", {{"serverId", kId}, {"password", "s4ved"}});
    ASSERT_TRUE(saved.contains("ok")) << saved;
  }

  BridgeProcess bridge_;
};

TEST_F(KeyringFaults, DaemonStoppedMidUse) {
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  ASSERT_TRUE(wait_keyring_gone(10s));

  // The bus may start a new daemon for the call; it finds the keyring locked.
  // Either way the command answers an error, never "no password".
  const auto asked = Clock::now();
  const json has = bridge_.call("has_server_password", {{"serverId", kId}}, 30s);
  EXPECT_TRUE(error_of(has).starts_with(kReadFailed)) << has;
  EXPECT_LT(Clock::now() - asked, 11s);
  const std::string rdp = error_of(bridge_.call("open_rdp", rdp_with_saved_password(), 30s));
  EXPECT_TRUE(rdp.starts_with(kReadFailed)) << rdp;
  expect_other_commands_answer(bridge_);

  // Back with its password: nothing was lost, and the same bridge reaches it.
  if (const pid_t started = keyring_daemon_pid(); started != 0) ::kill(started, SIGTERM);
  ASSERT_TRUE(wait_keyring_gone(10s));
  ASSERT_TRUE(restart_keyring_daemon());
  EXPECT_EQ(bridge_.call("has_server_password", {{"serverId", kId}}, 30s)["ok"], true);
}

TEST_F(KeyringFaults, KeyringLocked) {
  lock_default_collection();
  EXPECT_TRUE(error_of(bridge_.call("has_server_password", {{"serverId", kId}}, 30s))
                  .starts_with(kReadFailed));
  EXPECT_TRUE(
      error_of(bridge_.call("open_rdp", rdp_with_saved_password(), 30s)).starts_with(kReadFailed));
  const std::string refused =
      error_of(bridge_.call("save_server_password", {{"serverId", kId}, {"password", "new"}}, 30s));
  EXPECT_TRUE(refused.starts_with("保存密码失败：Couldn't access platform secure storage: "))
      << refused;
  expect_other_commands_answer(bridge_);

  unlock_default_collection();
  EXPECT_EQ(bridge_.call("has_server_password", {{"serverId", kId}}, 30s)["ok"], true);
  const auto found = find_items({{"target", std::string(kId) + ".com.vandremoor.ssh-assistant"}});
  EXPECT_EQ(found.size(), 1u);
}

TEST_F(KeyringFaults, DaemonHangs) {
  const pid_t daemon = keyring_daemon_pid();
  ASSERT_GT(daemon, 0);
  ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{daemon};

  // Two reads (more than the workers there are) and a password command wait for
  // the keyring; nothing else does.
  const auto asked = Clock::now();
  const int read1 = bridge_.send("open_rdp", rdp_with_saved_password());
  const int read2 = bridge_.send("open_rdp", rdp_with_saved_password());
  const int has = bridge_.send("has_server_password", {{"serverId", kId}});
  expect_other_commands_answer(bridge_);

  // Each answers its store error at the bound (10 s after it was asked).
  for (int id : {read1, read2, has}) {
    const auto answer = bridge_.wait_answer(id, 30s);
    ASSERT_TRUE(answer.has_value()) << id;
    EXPECT_EQ(error_of(*answer), kReadFailed + "the Secret Service did not answer in time");
  }
  const auto waited = Clock::now() - asked;
  EXPECT_GE(waited, 9s);
  EXPECT_LT(waited, 13s);

  ::kill(daemon, SIGCONT);
  EXPECT_EQ(bridge_.call("has_server_password", {{"serverId", kId}}, 30s)["ok"], true);
}

// A save or delete given up while the daemon is stopped for the whole call
// bound: the page is told it failed. Once the daemon runs again a save is
// undone, so the keyring says what the page kept; a delete is repeated, so the
// password is gone and the page corrects its mark from the store. So it is
// also for a call that comes right after the daemon wakes.
TEST_F(KeyringFaults, ChangesGivenUpWhileTheDaemonIsStoppedAreSettledWhenItWakes) {
  constexpr const char* kNew = "9a7d2c14-58e3-4b0f-8c6a-2e1f7b3d5a90";
  const std::string timed_out =
      "Couldn't access platform secure storage: the Secret Service did not answer in time";
  struct Case {
    std::string name;
    std::string command;
    json args;
    std::string failed;
    std::string id;
    bool saved_after;
  };
  const std::vector<Case> cases = {
      {"save for a new server",
       "save_server_password",
       {{"serverId", kNew}, {"password", "late"}},
       "保存密码失败：" + timed_out,
       kNew,
       false},
      {"save over a saved password",
       "save_server_password",
       {{"serverId", kId}, {"password", "late"}},
       "保存密码失败：" + timed_out,
       kId,
       true},
      {"delete",
       "delete_server_password",
       {{"serverId", kId}},
       "清除已保存密码失败：" + timed_out,
       kId,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t daemon = keyring_daemon_pid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};
    EXPECT_EQ(error_of(bridge_.call(c.command, c.args, 30s)), c.failed);
    ::kill(daemon, SIGCONT);

    EXPECT_EQ(bridge_.call("has_server_password", {{"serverId", c.id}}, 30s)["ok"], c.saved_after);
    // That answer came after the daemon had dealt with everything queued before
    // it (the given-up change and the settling): so it stays.
    EXPECT_EQ(bridge_.call("has_server_password", {{"serverId", c.id}}, 30s)["ok"], c.saved_after);
    const auto found = find_items({{"target", c.id + ".com.vandremoor.ssh-assistant"}});
    EXPECT_EQ(found.size(), c.saved_after ? 1u : 0u);
  }
}

}  // namespace
}  // namespace qel::test

namespace qel::test {
namespace {

// At the bridge's end, a delete given up while the daemon was stopped gets one
// more attempt, within 2 s. With the daemon running again by then, the
// password is gone when the bridge has ended; with the daemon still stopped,
// the bridge ends on time and the password stays: a new bridge says so once
// the daemon runs, as the page's next start would ask it.
TEST(KeyringAtTheEnd, AnUnsettledDeleteGetsOneBoundedAttempt) {
  if (!inside_private_keyring())
    GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  for (const bool resumed_at_end : {true, false}) {
    SCOPED_TRACE(resumed_at_end ? "the daemon runs again at the end" : "it is still stopped");
    BridgeProcess bridge;
    ASSERT_TRUE(bridge.call("save_server_password", {{"serverId", kId}, {"password", "s4ved"}})
                    .contains("ok"));
    const pid_t daemon = keyring_daemon_pid();
    ASSERT_GT(daemon, 0);
    ASSERT_EQ(::kill(daemon, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{daemon};
    EXPECT_EQ(error_of(bridge.call("delete_server_password", {{"serverId", kId}}, 30s)),
              "清除已保存密码失败：Couldn't access platform secure storage: the Secret Service "
              "did not answer in time");
    // Within the background retry's first pause (1 s after that answer).
    const auto ending = Clock::now();
    bridge.close_input();
    if (resumed_at_end) ::kill(daemon, SIGCONT);
    EXPECT_EQ(bridge.wait_exit(10s), 0);
    EXPECT_LT(Clock::now() - ending, 3s);
    ::kill(daemon, SIGCONT);

    const auto found = find_items({{"target", std::string(kId) + ".com.vandremoor.ssh-assistant"}});
    EXPECT_EQ(found.size(), resumed_at_end ? 0u : 1u);
    BridgeProcess next;
    EXPECT_EQ(next.call("has_server_password", {{"serverId", kId}}, 30s)["ok"], !resumed_at_end);
    if (!resumed_at_end) {
      EXPECT_TRUE(next.call("delete_server_password", {{"serverId", kId}}, 30s).contains("ok"));
    }
  }
}

}  // namespace
}  // namespace qel::test
