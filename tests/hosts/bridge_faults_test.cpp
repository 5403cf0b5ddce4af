// Faults at qel-bridge's input, through the real program: hostile lines, a
// 64 MiB line, and the input ending while a connect is under way. For each: the
// answer the page side gets, and that nothing else is lost (later lines are
// answered, answers outstanding at the end still arrive, the session the page
// no longer sees is closed).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge_session.hpp"

namespace qel::test {
namespace {

long status_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

// Each hostile line is answered {"id": null, "error": <text>} and the request
// right behind it, in the same write, is answered as usual.
TEST(BridgeFaults, HostileLinesAreRefusedAndTheNextLineIsUnharmed) {
  struct Row {
    const char* fault;
    std::string line;
    std::string error;
  };
  const std::vector<Row> rows = {
      {"invalid UTF-8",
       "{\"id\":1,\"cmd\":\"save_server_password\",\"args\":{\"serverId\":\"s\",\"password\":"
       "\"p\xC3"
       "\x28\"}}",
       "request is not valid JSON"},
      {"a lone surrogate",
       R"({"id":1,"cmd":"save_server_password","args":{"serverId":"s","password":"p\ud800"}})",
       "request is not valid JSON"},
      {"duplicate keys",
       R"({"id":1,"cmd":"disconnect_ssh","args":{"sessionId":"a"},"cmd":"connect_ssh"})",
       "request has a duplicate key"},
      {"nesting 120,000 levels deep",
       R"({"id":1,"cmd":"disconnect_ssh","args":)" + std::string(120000, '[') +
           std::string(120000, ']') + "}",
       "request nests deeper than 64 levels"},
  };
  BridgeProcess bridge;
  int next = 100;
  for (const auto& row : rows) {
    const int id = next++;
    bridge.send_raw(
        row.line + "\n" +
        json{{"id", id}, {"cmd", "disconnect_ssh"}, {"args", {{"sessionId", "a"}}}}.dump());
    const auto answer = bridge.wait_answer(id, 10s);
    ASSERT_TRUE(answer.has_value()) << row.fault;
    EXPECT_EQ(*answer, (json{{"id", id}, {"ok", nullptr}})) << row.fault;
  }
  std::vector<json> refusals;
  for (const auto& line : bridge.lines())
    if (line["id"].is_null()) refusals.push_back(line);
  ASSERT_EQ(refusals.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    EXPECT_EQ(refusals[i], (json{{"id", nullptr}, {"error", rows[i].error}})) << rows[i].fault;
  EXPECT_TRUE(bridge.garbage().empty());
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

// A 64 MiB line is refused, dropped as it arrives (never held whole), and the
// line after it is answered.
TEST(BridgeFaults, ASixtyFourMebibyteLineIsRefusedWithoutBeingHeld) {
  BridgeProcess bridge;
  ASSERT_EQ(bridge.call("disconnect_ssh", {{"sessionId", "a"}})["ok"], nullptr);
  const long peak_before = status_kib(bridge.pid(), "VmHWM");
  ASSERT_GT(peak_before, 0);

  const std::string head = R"({"id":7,"cmd":"send_ssh_input","args":{"sessionId":"a","data":")";
  const std::string block(1 << 20, 'x');
  bridge.write_raw(head + block.substr(head.size()));
  for (int i = 1; i < 64; ++i) bridge.write_raw(block);
  bridge.send_raw(R"("}})");
  const json after = bridge.call("disconnect_ssh", {{"sessionId", "a"}}, 30s);
  EXPECT_EQ(after["ok"], nullptr) << after;

  std::vector<json> refusals;
  for (const auto& line : bridge.lines())
    if (line["id"].is_null()) refusals.push_back(line);
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals.front(),
            (json{{"id", nullptr}, {"error", "request line is longer than 4194304 bytes"}}));
  const long grown = status_kib(bridge.pid(), "VmHWM") - peak_before;
  std::printf("peak resident memory grew %ld KiB while the 64 MiB line went by\n", grown);
  EXPECT_LT(grown, 16 * 1024) << "the line was held in memory";
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

// The input ends while a connect is under way: the page is gone. The connect
// is still answered, and the session it opened is closed at once ("disconnected"
// follows, the server sees the channel close) before the host exits.
TEST(BridgeFaults, InputClosedMidConnectStillAnswersAndClosesTheSession) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  SshServer server({user.name()});
  BridgeProcess bridge;
  const int connect = bridge.send("connect_ssh", args_for(server, user).to_json());
  bridge.close_input();

  const auto answer = bridge.wait_answer(connect, 40s);
  ASSERT_TRUE(answer.has_value());
  ASSERT_TRUE(answer->contains("ok")) << *answer;
  const std::string id = (*answer)["ok"];
  EXPECT_TRUE(bridge.wait_event(
      [&](const json& e) {
        return is_event(e, "ssh-status", id) && e["payload"]["status"] == "disconnected";
      },
      20s));
  EXPECT_EQ(bridge.wait_exit(), 0);
  EXPECT_TRUE(bridge.garbage().empty());
  // The server saw the session's channel closed, not a dropped connection.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server.log().find("channel 0: free") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(server.log().find("channel 0: free"), std::string::npos) << server.log();
}

// A crash of the host (it holds passwords while it works) leaves no core file.
TEST(BridgeFaults, ACrashLeavesNoCoreFile) {
  BridgeProcess bridge;
  // Once it answers, it has set up its process.
  ASSERT_TRUE(bridge.call("disconnect_ssh", {{"sessionId", "a"}}).contains("ok"));
  std::ifstream limits("/proc/" + std::to_string(bridge.pid()) + "/limits");
  std::string core;
  for (std::string line; std::getline(limits, line);)
    if (line.rfind("Max core file size", 0) == 0) core = line;
  ASSERT_FALSE(core.empty());
  std::istringstream fields(core.substr(std::string("Max core file size").size()));
  std::string soft;
  std::string hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "0") << core;
  EXPECT_EQ(hard, "0") << core;
}

}  // namespace
}  // namespace qel::test
