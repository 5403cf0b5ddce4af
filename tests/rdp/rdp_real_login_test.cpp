// Real Remote Desktop logins: FreeRDP's shadow server under Xvfb on loopback
// (127.0.0.1 and ::1), with NLA, a SAM file and a certificate made for the test;
// the launcher reads that certificate itself and starts the real xfreerdp pinned
// to it, which can only have the password from its standard input. Directly and
// through qel-bridge, inside a private keyring.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include "bridge_process.hpp"
#include "keyring_fixture.hpp"
#include "process_lookup.hpp"
#include "rdp/certificate_probe.hpp"
#include "rdp/freerdp_client.hpp"
#include "rdp/rdp_launcher.hpp"
#include "rdp_requests.hpp"
#include "rdp_shadow_server.hpp"
#include "rdp_stand_in.hpp"
#include "recording_event_sink.hpp"

extern char** environ;

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::children_named;
using test::on_path;
using test::read_file;
using test::within;
namespace fs = std::filesystem;

using test::kShadowPassword;
using test::kShadowUser;
constexpr const char* kUser = kShadowUser;
constexpr const char* kPassword = kShadowPassword;

// Running xfreerdp processes, whoever their parent, with this argument.
std::vector<pid_t> clients_with_argument(const std::string& argument) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || stat[close_paren + 2] == 'Z') continue;
    std::string cmdline = read_file("/proc/" + pid + "/cmdline");
    if (cmdline.find("xfreerdp") == std::string::npos) continue;
    std::replace(cmdline.begin(), cmdline.end(), '\0', '\n');
    if (cmdline.find("\n" + argument + "\n") != std::string::npos) found.push_back(std::stoi(pid));
  }
  return found;
}

using test::ShadowServer;

CertificateDigest digest_from(const std::string& fingerprint) {
  CertificateDigest digest;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i)
    digest.bytes[i] =
        static_cast<std::uint8_t>(std::stoi(fingerprint.substr(7 + 3 * i, 2), nullptr, 16));
  return digest;
}

// Items of the Remote Desktop credential kind, or with a "TERMSRV/" target.
bool termsrv_items_present() {
  if (test::remote_desktop_items_present()) return true;
  for (const auto& item : test::find_items({}))
    for (const auto& attribute : item.attributes)
      if (attribute.find("TERMSRV/") != std::string::npos) return true;
  return false;
}

class RealRdpLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    for (const char* tool : {"xfreerdp", "freerdp-shadow-cli", "Xvfb", "openssl", "ss"})
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    items_before_ = test::find_items({}).size();
  }

  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient();
    return *c;
  }
  Result<void> launch(const std::string& host, std::uint16_t port, const std::string& password,
                      std::optional<std::string> trusted) {
    RdpRequest r = test::rdp_request(host, port, kUser, password);
    r.trusted_fingerprint = std::move(trusted);
    const RdpLaunchServices services{
        [](std::string_view) { return SavedPasswordRead{}; },
        [](std::string_view h, std::uint16_t p) { return read_server_certificate(h, p); }, client(),
        events_};
    return open_rdp(std::move(r), services);
  }

  // Nothing new in the keyring once the clients have gone.
  void expect_keyring_as_before() {
    EXPECT_FALSE(termsrv_items_present());
    EXPECT_EQ(test::find_items({}).size(), items_before_);
  }

  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  std::size_t items_before_ = 0;
};

TEST_F(RealRdpLoginTest, FirstUseAsksThenTheClientLogsInPinnedToTheCertificate) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  const std::string fingerprint = server.fingerprint();
  ASSERT_EQ(fingerprint.size(), 102u) << fingerprint;

  // First use: the question, with the certificate's own fingerprint; nothing started.
  auto asked = launch("127.0.0.1", server.port(), kPassword, std::nullopt);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error(), "RDP_CERT_CONFIRM_REQUIRED:" + fingerprint);
  EXPECT_TRUE(children_named("xfreerdp").empty());
  EXPECT_LE(server.refused_logins(), 1u) << "more than the certificate read";

  // Accepted: the fingerprint after the first ":" goes back as the trusted one.
  const auto started = std::chrono::steady_clock::now();
  auto opened = launch("127.0.0.1", server.port(), kPassword, asked.error().substr(26));
  ASSERT_TRUE(opened.ok()) << opened.error();
  const auto first = events_->wait_for(1);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_EQ(first.size(), 1u) << "no event within 30 s; server log:\n" << server.log();
  EXPECT_EQ(first[0].field("status"), "connected") << first[0].field("message");
  EXPECT_EQ(first[0].field("address"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_TRUE(within(10s, [&] {
    return server.log().find("synchronize_event") != std::string::npos;
  })) << server.log();
  // The two certificate reads, and no refused login of the client (which tries twice).
  EXPECT_LE(server.refused_logins(), 2u) << server.log();
  std::cout << "[ figures  ] open_rdp (certificate read included) to the connected event: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  // The client runs with nothing of the password on its command line, in its
  // environment or in the keyring.
  const auto clients = children_named("xfreerdp");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_FALSE(termsrv_items_present());
  for (const char* file : {"cmdline", "environ"}) {
    const std::string content = read_file("/proc/" + std::to_string(clients[0]) + "/" + file);
    EXPECT_FALSE(content.empty());
    EXPECT_EQ(content.find("Pa55"), std::string::npos) << file;
  }

  // The client is closed; that is an end, not a failure, and it leaves nothing behind.
  kill(clients[0], SIGTERM);
  const auto all = events_->wait_for(2);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1].field("status"), "ended") << all[1].field("message");
  EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));
  expect_keyring_as_before();
}

TEST_F(RealRdpLoginTest, OverIpv6Loopback) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  auto asked = launch("::1", server.port(), kPassword, std::nullopt);
  ASSERT_FALSE(asked.ok());
  ASSERT_EQ(asked.error(), "RDP_CERT_CONFIRM_REQUIRED:" + server.fingerprint());
  ASSERT_TRUE(launch("::1", server.port(), kPassword, server.fingerprint()).ok());
  const auto first = events_->wait_for(1);
  ASSERT_EQ(first.size(), 1u) << server.log();
  EXPECT_EQ(first[0].field("status"), "connected") << first[0].field("message");
  EXPECT_EQ(first[0].field("address"), "[::1]:" + std::to_string(server.port()));
  const auto clients = children_named("xfreerdp");
  ASSERT_EQ(clients.size(), 1u);
  kill(clients[0], SIGTERM);
  EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));
  expect_keyring_as_before();
}

TEST_F(RealRdpLoginTest, ChangedCertificateIsAskedAndTheClientEnforcesThePin) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  setenv("DISPLAY", server.display().c_str(), 1);
  const std::string accepted = server.fingerprint();
  server.new_certificate();
  const std::string renewed = server.fingerprint();
  ASSERT_NE(renewed, accepted);

  // The recorded fingerprint no longer matches: the question names the new one,
  // and nothing is started (a declined question ends here).
  auto asked = launch("127.0.0.1", server.port(), kPassword, accepted);
  ASSERT_FALSE(asked.ok());
  EXPECT_EQ(asked.error(), "RDP_CERT_CHANGED:" + renewed);
  EXPECT_TRUE(children_named("xfreerdp").empty());

  // Should the certificate change between the check and the client's own
  // connection, the client holds to the pin: a client pinned to the old
  // certificate refuses the new one.
  RdpLogin login{"127.0.0.1", server.port(),        kUser, Secret(std::string(kPassword)),
                 false,       digest_from(accepted)};
  RdpStart start = client().start(std::move(login));
  ASSERT_TRUE(start.process) << start.failure->text;
  std::vector<RdpStatus> statuses;
  start.process->follow([&](RdpStatus status) { statuses.push_back(std::move(status)); });
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0].kind, RdpStatus::Kind::failed);
  EXPECT_EQ(statuses[0].message, "远程桌面连接失败：服务器证书与已信任的指纹不一致，连接已中止。");
  EXPECT_EQ(server.log().find("synchronize_event"), std::string::npos);
  expect_keyring_as_before();
}

// Through qel-bridge, whose standard output is the protocol channel.
class RealRdpBridgeTest : public RealRdpLoginTest {};

TEST_F(RealRdpBridgeTest, WrongPasswordArrivesAsAFailureEvent) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  test::BridgeProcess bridge({"DISPLAY=" + server.display()});
  const nlohmann::json request = {{"host", "127.0.0.1"},     {"port", server.port()},
                                  {"username", kUser},       {"password", "not-the-password"},
                                  {"credentialId", nullptr}, {"fullscreen", false}};
  const auto asked = bridge.call("open_rdp", request);
  ASSERT_TRUE(asked.contains("error")) << asked.dump();
  const std::string question = asked["error"];
  ASSERT_TRUE(question.starts_with("RDP_CERT_CONFIRM_REQUIRED:")) << question;

  const auto refused_before = server.refused_logins();
  auto trusted = request;
  trusted["trustedFingerprint"] = question.substr(question.find(':') + 1);
  const auto answer = bridge.call("open_rdp", trusted);
  EXPECT_EQ(answer, (nlohmann::json{{"id", answer["id"]}, {"ok", nullptr}}));
  const auto event = bridge.wait_event(
      [](const nlohmann::json& e) { return e.value("event", "") == "rdp-status"; });
  ASSERT_TRUE(event.has_value()) << server.log();
  EXPECT_EQ((*event)["payload"],
            (nlohmann::json{
                {"address", "127.0.0.1:" + std::to_string(server.port())},
                {"status", "failed"},
                {"message", "远程桌面登录失败：用户名或密码错误，或该账户不允许远程登录。"}}));
  // The certificate read and the client's two tries.
  EXPECT_TRUE(within(5s, [&] { return server.refused_logins() >= refused_before + 3; }))
      << server.log();
  // The client's output never reached the protocol channel.
  EXPECT_TRUE(bridge.garbage().empty());
  EXPECT_TRUE(children_named("xfreerdp", bridge.pid()).empty());
  bridge.close_input();
  EXPECT_EQ(bridge.wait_exit(), 0);
  expect_keyring_as_before();
}

TEST_F(RealRdpBridgeTest, QuittingLeavesTheOpenSessionRunning) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  test::BridgeProcess bridge({"DISPLAY=" + server.display()});
  const nlohmann::json request = {{"host", "::1"},
                                  {"port", server.port()},
                                  {"username", kUser},
                                  {"password", kPassword},
                                  {"trustedFingerprint", server.fingerprint()},
                                  {"fullscreen", false}};
  const auto answer = bridge.call("open_rdp", request);
  ASSERT_EQ(answer.value("ok", nlohmann::json("missing")), nullptr) << answer.dump();
  const auto connected = bridge.wait_event(
      [](const nlohmann::json& e) { return e.value("event", "") == "rdp-status"; });
  ASSERT_TRUE(connected.has_value());
  EXPECT_EQ((*connected)["payload"]["status"], "connected") << connected->dump();

  // Quitting does not wait for the client, and the user's session stays open.
  bridge.close_input();
  const auto quit_started = std::chrono::steady_clock::now();
  ASSERT_EQ(bridge.wait_exit(10s), 0);
  std::cout << "[ figures  ] qel-bridge exit with a Remote Desktop client running: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - quit_started)
                   .count()
            << " ms\n";
  const std::string port_argument = "/port:" + std::to_string(server.port());
  std::this_thread::sleep_for(1s);
  const auto clients = clients_with_argument(port_argument);
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_LE(server.refused_logins(), 1u) << server.log();
  kill(clients[0], SIGTERM);
  EXPECT_TRUE(within(15s, [&] { return clients_with_argument(port_argument).empty(); }));
  expect_keyring_as_before();
}

}  // namespace
}  // namespace qel::rdp
