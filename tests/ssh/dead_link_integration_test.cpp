// A server that vanishes mid-session, through qel-bridge: the server runs in a
// network namespace of its own that stops passing frames either way, as a pulled
// cable would. The session must say so ("error", then "disconnected") within
// 45 seconds, while an idle session to a healthy server lives on.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "bridge_session.hpp"
#include "netns.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

using Clock = std::chrono::steady_clock;

TEST(SshDeadLink, AVanishedServerEndsTheSessionWithinTheLimitAndAnIdleHealthyOneLivesOn) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  PeerNamespace peer;
  SshServer remote({user.name()}, {.network_namespace = peer.name(), .address = peer.address()});
  SshServer healthy({user.name()});

  BridgeProcess to_remote;
  ConnectArgs remote_args = args_for(remote, user);
  remote_args.host = peer.address();
  const std::string lost = open_session(to_remote, remote_args);
  ASSERT_TRUE(session_call(to_remote, "start_ssh_session", lost).contains("ok"));
  BridgeProcess to_healthy;
  const std::string idle = open_session(to_healthy, args_for(healthy, user));
  ASSERT_TRUE(session_call(to_healthy, "start_ssh_session", idle).contains("ok"));

  // Both work before the remote server vanishes.
  for (auto [bridge, id] : {std::pair{&to_remote, lost}, std::pair{&to_healthy, idle}}) {
    ASSERT_TRUE(session_call(*bridge, "send_ssh_input", id, {{"data", "echo UP$((6*7))\r"}})
                    .contains("ok"));
    ASSERT_TRUE(wait_output(*bridge, id, "UP42"));
  }

  peer.vanish();
  const auto vanished = Clock::now();
  ASSERT_TRUE(wait_status(to_remote, lost, "disconnected", 60s));
  const auto noticed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - vanished);
  const auto statuses = statuses_of(to_remote, lost);
  std::printf("a vanished server was noticed after %lld s: %s\n",
              static_cast<long long>(noticed.count()),
              statuses.size() > 1 ? statuses[1].c_str() : "");
  EXPECT_LE(noticed.count(), 45);
  ASSERT_EQ(statuses.size(), 3u) << ::testing::PrintToString(statuses);
  EXPECT_EQ(statuses[0], kConnected);
  // The reason is the system's: nothing answered.
  EXPECT_EQ(statuses[1].rfind("error: " + std::string(texts::kReadFailed) + "[Session(", 0), 0u)
      << statuses[1];
  EXPECT_NE(statuses[1].find("Connection timed out"), std::string::npos) << statuses[1];
  EXPECT_EQ(statuses[2], kDisconnected);

  // The healthy session sat idle all that time, past every keepalive and
  // time-out, and still answers.
  ASSERT_TRUE(session_call(to_healthy, "send_ssh_input", idle, {{"data", "echo STILL$((6*7))\r"}})
                  .contains("ok"));
  EXPECT_TRUE(wait_output(to_healthy, idle, "STILL42"));
  EXPECT_EQ(statuses_of(to_healthy, idle), std::vector<std::string>{kConnected});
}

}  // namespace
}  // namespace qel::test
