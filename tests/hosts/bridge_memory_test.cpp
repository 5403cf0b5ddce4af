// What qel-bridge keeps of the requests it has handled, read from the running
// process's memory: a password that came in a request line is gone from every
// buffer of the line's path (read buffer, line, JSON parse, argument decoding)
// once its request has been handled, also when shorter lines follow and reuse
// those buffers only in part.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge_session.hpp"
#include "process_memory.hpp"

namespace qel::test {
namespace {

using json = nlohmann::json;

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      ADD_FAILURE() << "no loopback port";
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// Each row sends one request line carrying its own marker as the password, waits
// for its answer, then sends a short request that reads into the same buffers.
TEST(BridgeMemory, NoRequestLeavesItsPasswordInTheHostsMemory) {
  const RefusingPort refusing;
  const json ssh_target = {{"host", "127.0.0.1"},
                           {"port", refusing.port()},
                           {"username", "user"},
                           {"credentialId", nullptr},
                           {"trustedFingerprint", nullptr},
                           {"cols", 80},
                           {"rows", 24}};
  struct Row {
    const char* what;
    std::string marker;
    // The line, with the marker where the password goes.
    std::function<std::string(int id, const std::string& marker)> line;
    bool answered;  // whether the answer carries the request's id
  };
  auto request = [](int id, const char* cmd, json args) {
    return json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
  };
  const std::vector<Row> rows = {
      {"connect_ssh to a refusing port", "Pw-connect-3f1c9a7e",
       [&](int id, const std::string& m) {
         json args = ssh_target;
         args["password"] = m;
         return request(id, "connect_ssh", args);
       },
       true},
      {"open_rdp to a refusing port", "Pw-rdp-8b2d5e10",
       [&](int id, const std::string& m) {
         return request(id, "open_rdp",
                        {{"host", "127.0.0.1"},
                         {"port", refusing.port()},
                         {"username", "user"},
                         {"password", m},
                         {"credentialId", nullptr},
                         {"trustedFingerprint", nullptr},
                         {"fullscreen", false}});
       },
       true},
      {"connect_ssh refused by its argument decoding", "Pw-badport-41e7c2d9",
       [&](int id, const std::string& m) {
         json args = ssh_target;
         args["password"] = m;
         args["port"] = "22";
         return request(id, "connect_ssh", args);
       },
       true},
      {"an unknown command", "Pw-unknown-5a90fb36",
       [&](int id, const std::string& m) {
         return request(id, "connect_ssh_now", {{"password", m}});
       },
       true},
      {"a line that is not JSON", "Pw-notjson-c7d2e815",
       [&](int id, const std::string& m) {
         json args = ssh_target;
         args["password"] = m;
         return request(id, "connect_ssh", args) + ",";
       },
       false},
  };

  BridgeProcess bridge;
  // The scan reads the host's memory: a text of its own program is found there.
  ASSERT_EQ(bridge.call("disconnect_ssh", {{"sessionId", "a"}})["ok"], nullptr);
  const MemoryScan control = find_in_process_memory(bridge.pid(), "request line is longer than");
  if (!control.readable) GTEST_SKIP() << "cannot read the host's memory (needs root)";
  ASSERT_FALSE(control.hits.empty());

  int id = 100;
  for (const Row& row : rows) {
    const int request_id = ++id;
    bridge.send_raw(row.line(request_id, row.marker));
    if (row.answered) {
      ASSERT_TRUE(bridge.wait_answer(request_id, 30s).has_value()) << row.what;
    }
    // A short line after it: read into the start of the same buffers.
    ASSERT_EQ(bridge.call("disconnect_ssh", {{"sessionId", "a"}})["ok"], nullptr) << row.what;
    const MemoryScan scan = find_in_process_memory(bridge.pid(), row.marker);
    EXPECT_TRUE(scan.hits.empty())
        << row.what << ": the password is still held at " << ::testing::PrintToString(scan.hits);
  }
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

// A login to the real sshd: once the connect is answered and a short line has
// followed, the password is nowhere in the host, in the normal build and in the
// sanitizer build alike (there with AddressSanitizer's own stack frames, and
// also when its fake stacks for use-after-return checks are switched on, which
// keep dead frames' bytes until the frame is used again).
TEST(BridgeMemory, ALoginLeavesItsPasswordNowhereInTheHost) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  SshServer server({user.name()});
  BridgeProcess bridge;
  const std::string id = open_session(bridge, args_for(server, user));
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(bridge.call("disconnect_ssh", {{"sessionId", "other"}})["ok"], nullptr);
  const MemoryScan scan = find_in_process_memory(bridge.pid(), user.password());
  ASSERT_TRUE(scan.readable);
  EXPECT_TRUE(scan.hits.empty()) << ::testing::PrintToString(scan.hits);
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
}

}  // namespace
}  // namespace qel::test
