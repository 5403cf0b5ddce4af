// The headless host qel-bridge as a child process: its JSON-lines protocol.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bridge_process.hpp"
#include "ssh_server.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

using nlohmann::json;

// Lines that answer with this id, in arrival order.
std::vector<json> lines_with_id(const BridgeProcess& bridge, const json& id) {
  std::vector<json> out;
  for (const auto& line : bridge.lines())
    if (line.contains("id") && line["id"] == id) out.push_back(line);
  return out;
}

// Waits until the reader has seen the end of the host's output (after its exit,
// lines may still be in the pipe).
void wait_output_end(BridgeProcess& bridge) {
  bridge.wait_event([](const json&) { return false; }, 10s);
}

TEST(BridgeProtocol, AnswersRequestsByTheirId) {
  BridgeProcess bridge;
  EXPECT_EQ(bridge.call("disconnect_ssh", {{"sessionId", "a"}}),
            (json{{"id", 1}, {"ok", nullptr}}));
  EXPECT_EQ(bridge.call("start_ssh_session", {{"sessionId", "a"}}),
            (json{{"id", 2}, {"error", texts::kNoActiveSession}}));
  EXPECT_EQ(bridge.call("no_such_command", json::object()),
            (json{{"id", 3}, {"error", "unknown command `no_such_command`"}}));
  EXPECT_EQ(bridge.call("connect_ssh", {{"host", "h"}, {"port", "22"}}),
            (json{{"id", 4},
                  {"error",
                   "invalid args `port` for command `connect_ssh`: invalid value: a string, "
                   "expected a whole number from 0 to 65535"}}));
  // A name near the line cap is echoed only as a short prefix.
  const std::string long_name = "no_such_" + std::string(4 * 1024 * 1024 - 200, 'x');
  EXPECT_EQ(bridge.call(long_name, json::object()),
            (json{{"id", 5}, {"error", "unknown command `" + long_name.substr(0, 64) + "`"}}));
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(bridge.garbage().empty());
  EXPECT_EQ(bridge.lines().size(), 5u);
}

TEST(BridgeProtocol, MalformedLinesAnswerWithANullIdAndTheHostGoesOn) {
  const std::vector<std::string> malformed = {
      "not json",
      "[1,2]",
      R"({"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",           // no id
      R"({"id":"5","cmd":"disconnect_ssh","args":{"sessionId":"a"}})",  // string id
      R"({"id":5.5,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",  // fractional id
      R"({"id":5.0,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",  // id written as float
      R"({"id":5,"args":{"sessionId":"a"}})",                           // no cmd
      R"({"id":5,"cmd":7,"args":{"sessionId":"a"}})",                   // cmd not a string
      R"({"id":5,"cmd":"disconnect_ssh",)",                             // cut short
  };
  BridgeProcess bridge;
  for (const auto& line : malformed) {
    bridge.send_raw(line);
    // The host still answers the next request.
    const json answer = bridge.call("disconnect_ssh", {{"sessionId", "a"}}, 10s);
    ASSERT_EQ(answer.value("ok", json("missing")), nullptr) << "after " << line << ": " << answer;
  }
  const auto nulls = lines_with_id(bridge, nullptr);
  ASSERT_EQ(nulls.size(), malformed.size());
  for (const auto& line : nulls) {
    EXPECT_EQ(line.size(), 2u) << line;
    ASSERT_TRUE(line.contains("error") && line["error"].is_string()) << line;
    EXPECT_FALSE(line["error"].get<std::string>().empty());
  }
  // Answered one for one and in order: each refusal came before the next answer.
  const auto all = bridge.lines();
  ASSERT_EQ(all.size(), 2 * malformed.size());
  for (std::size_t i = 0; i < all.size(); i += 2) {
    EXPECT_TRUE(all[i]["id"].is_null()) << all[i];
    EXPECT_TRUE(all[i + 1]["id"].is_number_integer()) << all[i + 1];
  }
  EXPECT_TRUE(bridge.garbage().empty());
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

TEST(BridgeProtocol, ManyOutstandingTaskAndInlineRequestsEachGetOneWholeAnswer) {
  BridgeProcess bridge;
  std::map<int, std::string> kind;
  for (int i = 0; i < 150; ++i) {
    kind[bridge.send("connect_ssh", json::object())] = "task";
    kind[bridge.send("disconnect_ssh", {{"sessionId", "x"}})] = "inline";
    kind[bridge.send("open_rdp", {{"host", "h"}, {"port", 3389}})] = "task";
    kind[bridge.send("has_server_password", {{"serverId", 5}})] = "inline";
  }
  for (const auto& [id, k] : kind) ASSERT_TRUE(bridge.wait_answer(id).has_value()) << id;
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);

  EXPECT_TRUE(bridge.garbage().empty()) << bridge.garbage().front();
  std::map<int, int> count;
  for (const auto& line : bridge.lines()) {
    ASSERT_TRUE(line.contains("id") && line["id"].is_number_integer()) << line;
    ASSERT_EQ(line.size(), 2u) << line;
    ASSERT_TRUE(line.contains("ok") != line.contains("error")) << line;
    ++count[line["id"].get<int>()];
  }
  ASSERT_EQ(count.size(), kind.size());
  for (const auto& [id, n] : count) EXPECT_EQ(n, 1) << "id " << id;
}

TEST(BridgeProtocol, EndOfInputRightAfterATaskStillDeliversItsAnswer) {
  BridgeProcess bridge;
  const int connect = bridge.send("connect_ssh", json::object());
  const int rdp = bridge.send("open_rdp", {{"host", "h"}});
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
  wait_output_end(bridge);
  // The host answered both before it exited.
  EXPECT_EQ(lines_with_id(bridge, connect).size(), 1u);
  EXPECT_EQ(lines_with_id(bridge, rdp).size(), 1u);
}

TEST(BridgeProtocol, EmptyInputEndsAtOnceWithStatusZero) {
  BridgeProcess bridge;
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
  wait_output_end(bridge);
  EXPECT_TRUE(bridge.lines().empty());
}

// A loopback listener that accepts a connection and says nothing until told.
class SilentServer {
 public:
  SilentServer() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0)
      throw std::runtime_error("cannot listen on loopback");
    socklen_t length = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() {
    hang_up();
    close(listener_);
  }
  int port() const { return port_; }

  bool accept_within(std::chrono::milliseconds timeout) {
    pollfd fd{listener_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(timeout.count())) != 1) return false;
    peer_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return peer_ >= 0;
  }
  void hang_up() {
    if (peer_ >= 0) close(peer_);
    peer_ = -1;
  }

 private:
  int listener_ = -1;
  int peer_ = -1;
  int port_ = 0;
};

TEST(BridgeProtocol, ASlowTaskHoldsNeitherOtherRequestsNorTheEndOfInput) {
  SilentServer server;
  BridgeProcess bridge;
  const int connect = bridge.send("connect_ssh", {{"host", "127.0.0.1"},
                                                  {"port", server.port()},
                                                  {"username", "tester"},
                                                  {"password", "pw"},
                                                  {"credentialId", nullptr},
                                                  {"trustedFingerprint", nullptr},
                                                  {"cols", 80},
                                                  {"rows", 24}});
  ASSERT_TRUE(server.accept_within(10s)) << "connect_ssh never reached the server: "
                                         << bridge.wait_answer(connect, 0s).value_or(json());
  // The connect now waits for the server's greeting; other requests go ahead.
  const int inline_id = bridge.send("disconnect_ssh", {{"sessionId", "x"}});
  ASSERT_TRUE(bridge.wait_answer(inline_id, 10s).has_value());
  EXPECT_FALSE(bridge.wait_answer(connect, 0s).has_value()) << "connect answered too early";

  // End of input with the connect outstanding: the host waits for it.
  bridge.close_input();
  EXPECT_FALSE(bridge.wait_exit(300ms).has_value()) << "exited with an answer outstanding";
  server.hang_up();
  const auto answer = bridge.wait_answer(connect, 30s);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->contains("error")) << *answer;
  EXPECT_EQ(bridge.wait_exit(), 0);

  // The later request was answered first.
  const auto all = bridge.lines();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["id"], inline_id);
  EXPECT_EQ(all[1]["id"], connect);
  EXPECT_TRUE(bridge.garbage().empty());
}

TEST(BridgeProtocol, EndOfInputWhileASessionStreamsLeavesOnlyWholeLines) {
  QEL_REQUIRE_ROOT();
  // The host ends while the session thread is sending output events; the exit
  // must not cut one of them. The cut is a matter of timing, so several rounds
  // close the input at different moments of the stream.
  TestUser user;
  SshServer server({user.name()});
  for (int round = 0; round < 16; ++round) {
    BridgeProcess bridge;
    const json connected = bridge.call("connect_ssh", {{"host", "127.0.0.1"},
                                                       {"port", server.port()},
                                                       {"username", user.name()},
                                                       {"password", user.password()},
                                                       {"credentialId", nullptr},
                                                       {"trustedFingerprint", server.fingerprint()},
                                                       {"cols", 80},
                                                       {"rows", 24}});
    ASSERT_TRUE(connected.contains("ok")) << connected;
    const std::string id = connected["ok"];
    ASSERT_TRUE(bridge.call("start_ssh_session", {{"sessionId", id}}).contains("ok"));
    ASSERT_TRUE(bridge.call("send_ssh_input", {{"sessionId", id}, {"data", "yes QEL-FLOOD-LINE\r"}})
                    .contains("ok"));
    for (int n = 0; n < 3; ++n)
      ASSERT_TRUE(bridge.wait_event([](const json& e) { return e["event"] == "ssh-output"; }, 10s));
    std::this_thread::sleep_for(std::chrono::microseconds(round * 1777 % 16000));
    bridge.close_input();
    EXPECT_EQ(bridge.wait_exit(), 0) << "round " << round;
    wait_output_end(bridge);  // a cut line shows only once the output has ended
    const auto garbage = bridge.garbage();
    EXPECT_TRUE(garbage.empty()) << "round " << round << ": a line of " << garbage.front().size()
                                 << " bytes without its end";
  }
}

}  // namespace
}  // namespace qel::test
