// Real Remote Desktop logins to xrdp, a server without NLA: it shows a desktop
// (its own logon screen) before the password is checked, and checks it through
// PAM for a user made for the test. The launcher reads the server's certificate
// and starts the real xfreerdp pinned to it, showing on an Xvfb of the test's
// own; the password goes only through the client's standard input. Inside a
// private keyring.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

#include "keyring_fixture.hpp"
#include "process_lookup.hpp"
#include "rdp/certificate_probe.hpp"
#include "rdp/freerdp_client.hpp"
#include "rdp/rdp_launcher.hpp"
#include "rdp_requests.hpp"
#include "recording_event_sink.hpp"
#include "ssh_server.hpp"
#include "virtual_display.hpp"
#include "xrdp_server.hpp"

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::children_named;
using test::within;

// The time from the launch to an event, for the figures the tests print.
long long ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

class XrdpLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    for (const char* tool :
         {"xrdp", "xrdp-sesman", "Xorg", "xfreerdp", "Xvfb", "openssl", "unshare", "nsenter"})
      if (!test::on_path(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }

  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient();
    return *c;
  }
  Result<void> launch(std::uint16_t port, const std::string& user, const std::string& password,
                      std::optional<std::string> trusted) {
    RdpRequest r = test::rdp_request("127.0.0.1", port, user, password);
    r.trusted_fingerprint = std::move(trusted);
    const RdpLaunchServices services{
        [](std::string_view) { return SavedPasswordRead{}; },
        [](std::string_view h, std::uint16_t p) { return read_server_certificate(h, p); }, client(),
        events_};
    return open_rdp(std::move(r), services);
  }

  std::shared_ptr<test::RecordingEventSink> events_;
};

TEST_F(XrdpLoginTest, TheRightPasswordReachesTheUsersSession) {
  for (const std::string layer : {"tls", "negotiate"}) {
    SCOPED_TRACE("security_layer=" + layer);
    test::TestUser user;
    const auto server_started = std::chrono::steady_clock::now();
    test::XrdpServer server(layer);
    std::cout << "[ figures  ] xrdp (" << layer << ") ready: " << ms_since(server_started)
              << " ms\n";
    test::VirtualDisplay display;
    ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
    setenv("DISPLAY", display.name().c_str(), 1);
    events_ = std::make_shared<test::RecordingEventSink>();

    // First use: the question, with the certificate's own fingerprint; nothing started.
    auto asked = launch(server.port(), user.name(), user.password(), std::nullopt);
    ASSERT_FALSE(asked.ok());
    EXPECT_EQ(asked.error(), "RDP_CERT_CONFIRM_REQUIRED:" + server.fingerprint());
    EXPECT_TRUE(children_named("xfreerdp").empty());

    const auto started = std::chrono::steady_clock::now();
    auto opened = launch(server.port(), user.name(), user.password(), server.fingerprint());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto first = events_->wait_for(1, 60s);
    ASSERT_EQ(first.size(), 1u) << "no event within 60 s; xrdp:\n"
                                << server.log() << "sesman:\n"
                                << server.sesman_log();
    EXPECT_EQ(first[0].field("status"), "connected") << first[0].field("message");
    EXPECT_EQ(first[0].field("address"), "127.0.0.1:" + std::to_string(server.port()));
    std::cout << "[ figures  ] open_rdp to xrdp (" << layer
              << ", certificate read included) to the connected event: " << ms_since(started)
              << " ms\n";
    // The server let the user in and started the user's own session: the
    // password went through the client, not through the server's logon screen.
    EXPECT_TRUE(server.login_succeeded(user.name())) << server.log();
    EXPECT_TRUE(within(15s, [&] { return user.file_exists(test::kXrdpSessionMark); }))
        << server.sesman_log();

    // The client is closed: an end, not a failure.
    const auto clients = children_named("xfreerdp");
    ASSERT_EQ(clients.size(), 1u);
    kill(clients[0], SIGTERM);
    const auto all = events_->wait_for(2);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].field("status"), "ended") << all[1].field("message");
    EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));
  }
}

TEST_F(XrdpLoginTest, AServerWithoutTlsIsRefusedInWords) {
  // security_layer=rdp: only the old RDP security, whose keys no certificate
  // check can confirm. Refused before any client starts, with or without a
  // fingerprint the user trusted before.
  test::XrdpServer server("rdp");
  for (const std::optional<std::string>& trusted :
       {std::optional<std::string>(), std::optional<std::string>(server.fingerprint())}) {
    events_ = std::make_shared<test::RecordingEventSink>();
    auto opened = launch(server.port(), "qeluser", "a password", trusted);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), "远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。");
  }
  EXPECT_TRUE(children_named("xfreerdp").empty());
  EXPECT_EQ(server.log().find("login"), std::string::npos) << server.log();
}

// A wrong password: xrdp shows its logon screen again, the client says nothing,
// and the program tells the refusal once the server has not let the user in
// within the logon's limit. The limit is two minutes in use (a first logon on
// Windows may take that long); here it is a few seconds.
TEST_F(XrdpLoginTest, AWrongPasswordIsReportedAsFailedNeverAsConnected) {
  test::TestUser user;
  test::XrdpServer server("negotiate");
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  setenv("DISPLAY", display.name().c_str(), 1);
  static auto* quick = new FreeRdpClient(
      FreeRdpClient::Options{"xfreerdp", std::chrono::milliseconds(8000), std::chrono::seconds(5)});
  events_ = std::make_shared<test::RecordingEventSink>();
  RdpRequest r =
      test::rdp_request("127.0.0.1", server.port(), user.name(), "not " + user.password());
  r.trusted_fingerprint = server.fingerprint();
  const RdpLaunchServices services{
      [](std::string_view) { return SavedPasswordRead{}; },
      [](std::string_view h, std::uint16_t p) { return read_server_certificate(h, p); }, *quick,
      events_};
  const auto started = std::chrono::steady_clock::now();
  auto opened = open_rdp(std::move(r), services);
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto first = events_->wait_for(1, 60s);
  ASSERT_EQ(first.size(), 1u) << server.log();
  EXPECT_EQ(first[0].field("address"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(first[0].field("status"), "failed");
  EXPECT_EQ(
      first[0].field("message"),
      "远程桌面登录失败：服务器没有接受用户名或密码，远程桌面窗口停留在服务器自己的登录界面。");
  std::cout << "[ figures  ] open_rdp to xrdp with a wrong password to the failed event "
               "(logon limit 5 s): "
            << ms_since(started) << " ms\n";
  EXPECT_TRUE(server.login_failed(user.name())) << server.log();
  EXPECT_FALSE(server.login_succeeded(user.name())) << server.log();
  EXPECT_FALSE(user.file_exists(test::kXrdpSessionMark));

  // The client's window stays at the server's logon screen until the user
  // closes it; after the refusal nothing more is told.
  const auto clients = children_named("xfreerdp");
  ASSERT_EQ(clients.size(), 1u);
  kill(clients[0], SIGTERM);
  EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));
  EXPECT_EQ(events_->wait_for(2, 2s).size(), 1u);
}

}  // namespace
}  // namespace qel::rdp
