// The certificate probe's refusals, against scripted loopback servers (fault
// injection; the real handshake runs against FreeRDP's shadow server in
// rdp_real_login_test.cpp).
#include "rdp/certificate_probe.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Accepts one connection on 127.0.0.1, reads the request, answers with the
// script (or nothing) and then closes, or holds the connection until the test ends.
class ScriptedServer {
 public:
  // The server binds port 0 on loopback and reads back the port the kernel chose, so cases never
  // clash over a fixed port; the thread starts last, after port_ is set.
  ScriptedServer(std::optional<Bytes> answer, bool hold) : answer_(std::move(answer)), hold_(hold) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting the listener makes a serve() still blocked in accept fail and return, so join ends;
  // shutting a held connection ends it for the probe side.
  ~ScriptedServer() {
    ::shutdown(listener_, SHUT_RDWR);
    if (connection_ >= 0) ::shutdown(connection_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
    if (connection_ >= 0) ::close(connection_);
  }
  std::uint16_t port() const { return port_; }
  // What the probe sent, once the server has answered.
  const Bytes& received() {
    // Joining first means serve() has finished writing received_ before the caller reads it.
    if (thread_.joinable()) thread_.join();
    return received_;
  }

 private:
  void serve() {
    // Only one connection is taken; if accept fails, as when the destructor shuts the listener
    // first, received_ stays empty and nothing is sent.
    const int connection = ::accept(listener_, nullptr, nullptr);
    if (connection < 0) return;
    connection_ = connection;
    // At most 19 bytes are read, the length of the request SendsTheNegotiationRequest expects;
    // reading stops early if the peer closes or fails.
    std::uint8_t buffer[19];
    std::size_t got = 0;
    while (got < sizeof buffer) {
      const ssize_t n = ::recv(connection, buffer + got, sizeof buffer - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    received_.assign(buffer, buffer + got);
    // MSG_NOSIGNAL stops a send to a peer that has already gone from raising SIGPIPE in the test
    // process; the send's result is ignored.
    if (answer_) (void)!::send(connection, answer_->data(), answer_->size(), MSG_NOSIGNAL);
    // Without hold, the connection is shut at once so the probe sees its end; with hold, it stays
    // open and silent until the destructor, and the probe has to time out.
    if (!hold_) ::shutdown(connection, SHUT_RDWR);
  }

  std::optional<Bytes> answer_;
  bool hold_;
  Bytes received_;
  int listener_ = -1;
  // This is atomic because serve() writes it on the server thread while the destructor reads it on
  // the test thread.
  std::atomic<int> connection_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// With no negotiation this returns the fixed eleven-byte vector; with one, bytes 3 and 4 are
// overwritten and the negotiation bytes are appended after them.
Bytes confirm(std::optional<Bytes> negotiation) {
  Bytes tpkt = {0x03, 0x00, 0x00, 0x0b, 0x06, 0xd0, 0x00, 0x00, 0x12, 0x34, 0x00};
  if (negotiation) {
    tpkt[3] = 0x13;
    tpkt[4] = 0x0e;
    for (const std::uint8_t byte : *negotiation) tpkt.push_back(byte);
  }
  return tpkt;
}

TEST(CertificateProbe, RefusalsSayWhy) {
  const std::string no_tls = "远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。";
  const std::string not_rdp = "该地址上的服务没有按远程桌面协议应答，请检查端口。";
  const std::string ssh_banner = "SSH-2.0-OpenSSH_9.2\r\n";
  struct Case {
    std::string what;
    std::optional<Bytes> answer;
    bool hold;
    std::string expected;  // the whole text, or a prefix ending in "："
  };
  const std::vector<Case> cases = {
      {"old RDP security only", confirm(std::nullopt), false, no_tls},
      {"TLS not allowed", confirm(Bytes{0x03, 0, 8, 0, 2, 0, 0, 0}), false, no_tls},
      {"standard security chosen", confirm(Bytes{0x02, 0, 8, 0, 0, 0, 0, 0}), false, no_tls},
      {"CredSSP required", confirm(Bytes{0x03, 0, 8, 0, 5, 0, 0, 0}), false,
       "远程桌面服务器拒绝了安全协商（代码 5）。"},
      {"an SSH server", Bytes(ssh_banner.begin(), ssh_banner.end()), false, not_rdp},
      {"closes at once", std::nullopt, false, not_rdp},
      {"TLS chosen, then no TLS", confirm(Bytes{0x02, 0, 8, 0, 1, 0, 0, 0}), false,
       "与远程桌面服务器的 TLS 握手失败："},
      {"TLS chosen, then silence", confirm(Bytes{0x02, 0, 8, 0, 1, 0, 0, 0}), true,
       "与远程桌面服务器的 TLS 握手失败：connection timed out"},
      {"silent", std::nullopt, true, "连接远程桌面服务器失败：connection timed out"},
  };
  // Each case gets a fresh server and a 600 ms limit, so the two held cases end with the timeout
  // text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScriptedServer server(c.answer, c.hold);
    auto read = read_server_certificate("127.0.0.1", server.port(), 600ms);
    ASSERT_FALSE(read.ok());
    // An expected text ending in the full-width colon is only a prefix, since what follows comes
    // from the failing lower layer; any other text must match whole.
    if (c.expected.ends_with("：")) {
      EXPECT_TRUE(read.error().starts_with(c.expected)) << read.error();
    } else {
      EXPECT_EQ(read.error(), c.expected);
    }
  }
}

TEST(CertificateProbe, SendsTheNegotiationRequest) {
  ScriptedServer server(confirm(std::nullopt), false);
  (void)read_server_certificate("127.0.0.1", server.port(), 2s);
  EXPECT_EQ(server.received(), (Bytes{0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00,
                                      0x00, 0x01, 0x00, 0x08, 0x00, 0x03, 0x00, 0x00, 0x00}));
}

TEST(CertificateProbe, NothingListening) {
  int port = 0;
  {
    // The server is destroyed at the end of this block, so its port most likely has nothing
    // listening when the probe connects.
    ScriptedServer gone(std::nullopt, false);
    port = gone.port();
  }
  auto read = read_server_certificate("127.0.0.1", static_cast<std::uint16_t>(port), 2s);
  EXPECT_EQ(read.error(), "连接远程桌面服务器失败：Connection refused (os error 111)");
}

}  // namespace
}  // namespace qel::rdp
