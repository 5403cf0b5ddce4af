// The launcher with the real Secret Service store and the FreeRDP client, which
// starts a stand-in xfreerdp placed first on PATH: the arguments, the pipe, the
// client's own configuration folder and the events its output leads to. Nothing
// of a launch may reach the keyring.
#include "rdp/freerdp_client.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf16.hpp"
#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"
#include "keyring_fixture.hpp"
#include "rdp/rdp_launcher.hpp"
#include "rdp_requests.hpp"
#include "rdp_stand_in.hpp"
#include "recording_event_sink.hpp"

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::read_file;
namespace fs = std::filesystem;

// Byte i is set to 0x10 + i, so kPin can be written out: its colon list runs 10, 11, … 2f in
// lowercase hex.
CertificateDigest server_certificate() {
  CertificateDigest digest;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i)
    digest.bytes[i] = static_cast<std::uint8_t>(0x10 + i);
  return digest;
}
// This is the argument expected for server_certificate(); request() marks the fingerprint of that
// same digest as trusted, so the pin and the probe agree.
const std::string kPin =
    "/cert:fingerprint:sha256:10:11:12:13:14:15:16:17:18:19:1a:1b:1c:1d:1e:1f:20:21:22:23:24:25:"
    "26:27:28:29:2a:2b:2c:2d:2e:2f";
// The session's gdi line, the negotiated security, the server's word of a logon
// and the clipboard's start.
const char* const kFilters =
    "/log-filters:com.freerdp.gdi:INFO,com.freerdp.core.nego:DEBUG,com.freerdp.core.info:DEBUG,"
    "com.freerdp.channels.cliprdr.client:DEBUG";

// The request is built by test::rdp_request, then given server_certificate()'s fingerprint as
// trusted; launch_with's certificate reader returns the same digest, so the certificate check
// always passes.
RdpRequest request(std::string host, std::uint16_t port, std::string user, std::string password,
                   bool fullscreen, std::optional<std::string> credential_id = std::nullopt) {
  auto r = test::rdp_request(std::move(host), port, std::move(user), std::move(password),
                             std::move(credential_id), fullscreen);
  r.trusted_fingerprint = certificate_fingerprint(server_certificate());
  return r;
}

// getline drops the empty piece after a final newline, so "a\nb\n" gives two lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

class FreeRdpLauncherTest : public ::testing::Test {
 protected:
  // These tests save to and search the real store, so they are skipped outside a private keyring;
  // PATH is saved because tests replace it, and TearDown puts it back.
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    saved_path_ = std::getenv("PATH");
  }
  // Both QEL_FAKE_RDP_ variables are cleared so that one test's settings never reach the next
  // launch.
  void TearDown() override {
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("QEL_FAKE_RDP_EXIT");
    unsetenv("QEL_FAKE_RDP_OUTPUT");
  }

  // Store and client outlive the detached threads that follow the clients.
  static credentials::SecretServiceStore& store() {
    // The store is allocated once and never deleted, so no destructor runs at exit under threads
    // that may still use it.
    static auto* s = new credentials::SecretServiceStore();
    return *s;
  }
  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient();
    return *c;
  }
  Result<void> launch(RdpRequest request) { return launch_with(client(), std::move(request)); }
  // open_rdp gets the real store for saved passwords, a certificate reader that answers
  // server_certificate() for any host and port, the given client, and the current events_.
  Result<void> launch_with(RdpClient& rdp_client, RdpRequest request) {
    const RdpLaunchServices services{
        [](std::string_view id) { return credentials::read_saved_password(store(), id); },
        [](std::string_view, std::uint16_t) -> Result<CertificateDigest> {
          return server_certificate();
        },
        rdp_client, events_};
    return open_rdp(std::move(request), services);
  }

  // The table-driven tests replace this per case, and launch_with reads it at call time, so events
  // from one case are not counted in the next.
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
  std::string saved_path_;
};

TEST_F(FreeRdpLauncherTest, PasswordTravelsOnlyThroughTheClientsStandardInput) {
  test::RdpStandIn stand_in;
  stand_in.install();
  const std::string password = "Secr3t-пароль 😀 ";

  // Host and user carry spaces that the expected arguments no longer have; the password keeps its
  // trailing space and its non-ASCII characters, and must arrive unchanged.
  auto opened = launch(request(" 127.0.0.1 ", 3390, " CORP\\admin ", password, true));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(stand_in.wait_started());

  // No argument holds the password; fullscreen was requested, so /f comes last.
  EXPECT_EQ(
      stand_in.args(),
      (std::vector<std::string>{"/v:127.0.0.1", "/port:3390", "/u:CORP\\admin", "/from-stdin:force",
                                "-sec-rdp", kPin, "/log-level:ERROR", kFilters, "/f"}));
  // What the client read on its standard input: the password and a single line feed.
  EXPECT_EQ(stand_in.recorded("stdin"), password + "\n");
  EXPECT_EQ(stand_in.recorded("credential"), "missing\n");
  const int pid = stand_in.pid();
  ASSERT_GT(pid, 0);
  // A process that leads its own session has a session id equal to its pid.
  EXPECT_EQ(std::stoi(stand_in.recorded("sid")), pid) << "not in a session of its own";

  // While it runs, the password is in no command line, no environment, no file
  // and no keyring item.
  EXPECT_FALSE(test::remote_desktop_items_present());
  // The password is also searched as UTF-16LE bytes, so a copy in the keyring's files is found in
  // either encoding.
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  for (const std::string file : {"cmdline", "environ"}) {
    const std::string content = read_file("/proc/" + std::to_string(pid) + "/" + file);
    // Both files must read non-empty, so the search below cannot pass just because the read
    // failed.
    EXPECT_FALSE(content.empty()) << file;
    EXPECT_EQ(content.find("Secr3t"), std::string::npos) << file;
  }
  // The test process's own environment must not hold the password either.
  EXPECT_EQ(read_file("/proc/self/environ").find("Secr3t"), std::string::npos);
  EXPECT_EQ(test::files_containing(test::keyring_root(), password), std::vector<std::string>{});
  EXPECT_EQ(test::files_containing(test::keyring_root(), wide), std::vector<std::string>{});

  stand_in.release();
}

TEST_F(FreeRdpLauncherTest, AddressAndPortArguments) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::vector<std::string> address_args;
  };
  // FreeRDP 2.11 splits "/v:fe80::1" at the first ":" and reads "/v:[::1]:3390"
  // as port 0: an IPv6 address goes in brackets and its port apart.
  const std::vector<Case> cases = {
      {"win.example", 3389, {"/v:win.example"}},
      {"10.0.0.5", 3390, {"/v:10.0.0.5", "/port:3390"}},
      {"fe80::1", 3389, {"/v:[fe80::1]"}},
      {"::1", 3390, {"/v:[::1]", "/port:3390"}},
  };
  // Each case starts its own client; /port appears only for 3390, not for 3389, and IPv6 literals
  // go in brackets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    test::RdpStandIn stand_in;
    stand_in.install();
    ASSERT_TRUE(launch(request(c.host, c.port, "admin@corp.example", "pw", false)).ok());
    ASSERT_TRUE(stand_in.wait_started());
    std::vector<std::string> expected = c.address_args;
    // The arguments after the address are the same in every case; fullscreen is off, so there is
    // no /f.
    for (const std::string arg : {"/u:admin@corp.example", "/from-stdin:force", "-sec-rdp",
                                  kPin.c_str(), "/log-level:ERROR", kFilters})
      expected.push_back(arg);
    EXPECT_EQ(stand_in.args(), expected);
    stand_in.release();
  }
}

// Two clients running at once must get different folders, and both folders must be gone once the
// clients have ended.
TEST_F(FreeRdpLauncherTest, EachClientHasAFreshPrivateConfigFolderRemovedAfterIt) {
  test::RdpStandIn first;
  first.install();
  ASSERT_TRUE(launch(request("host", 3390, "admin", "pw", false)).ok());
  ASSERT_TRUE(first.wait_started());
  // The client records its configuration folder's path and then its mode, one per line.
  const auto config = lines_of(first.recorded("config"));
  // The folder, its mode, and nothing in it: no known_hosts2 to outvote the pin.
  ASSERT_EQ(config.size(), 2u) << first.recorded("config");
  const std::string folder = config[0];
  EXPECT_EQ(config[1], "700");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  ASSERT_NE(runtime, nullptr);
  // The folder must sit directly under XDG_RUNTIME_DIR.
  EXPECT_EQ(fs::path(folder).parent_path(), fs::path(runtime));
  // Whatever the client leaves there goes with the folder.
  std::ofstream(folder + "/known_hosts2") << "host 3390 aa:bb\n";

  test::RdpStandIn second;
  second.install();
  ASSERT_TRUE(launch(request("host", 3390, "admin", "pw", false)).ok());
  ASSERT_TRUE(second.wait_started());
  const auto second_config = lines_of(second.recorded("config"));
  ASSERT_EQ(second_config.size(), 2u) << second.recorded("config");
  EXPECT_NE(second_config[0], folder);

  first.release();
  second.release();
  // The test waits for both end events first, then polls for removal for up to 100 × 20 ms = 2 s.
  const auto ended = events_->wait_for(2);
  ASSERT_EQ(ended.size(), 2u);
  const auto gone = [&] { return !fs::exists(folder) && !fs::exists(second_config[0]); };
  for (int i = 0; i < 100 && !gone(); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(gone());
}

// In the case "an unknown end", only the line whose second bracket is exactly @PID@ and a thread
// id counts as the client's own; the two forged lines differ only there and must not become the
// message.
TEST_F(FreeRdpLauncherTest, ClientOutputBecomesEvents) {
  const std::string gdi =
      "[18:53:23:378] [@PID@:10335] [INFO][com.freerdp.gdi] - Local framebuffer format  "
      "PIXEL_FORMAT_BGRX32";
  const std::string refused =
      "[18:52:59:262] [@PID@:8560] [ERROR][com.freerdp.core] - "
      "transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED";
  struct Case {
    std::string what;
    std::string output;
    std::string exit;
    bool hold;                          // stays running until the connected event has come
    std::vector<std::string> expected;  // "status message"
  };
  const std::vector<Case> cases = {
      {"a session that comes up and is closed",
       "Password: " + gdi + "\n",
       "0",
       true,
       {"connected 远程桌面已连接。", "ended 远程桌面会话已结束。"}},
      {"a refused login",
       refused + "\n" + refused + "\n",
       "147",
       false,
       {"failed 远程桌面登录失败：用户名或密码错误，或该账户不允许远程登录。"}},
      {"an unknown end: the client's own error line, not one from elsewhere",
       "[10:00:00:000] [@PID@:8560] [ERROR][com.freerdp.core] - something odd\n"
       "[10:00:00:001] [1@PID@:8560] [ERROR][com.freerdp.core] - forged\n"
       "[10:00:00:001] [1:8560] [ERROR][com.freerdp.core] - forged\n",
       "200",
       false,
       {"failed 远程桌面客户端异常退出（退出码 200）：something odd"}},
      {"the negotiation refused: old RDP security, or none",
       "Password: [15:55:14:447] [@PID@:8560] [ERROR][com.freerdp.core] - "
       "rdp_client_connect:freerdp_set_last_error_ex ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED "
       "[0x0002000C]\n",
       "133",
       false,
       {"failed 远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。"}},
      {"a crash without a word",
       "",
       "139",
       false,
       {"failed 远程桌面客户端异常退出（退出码 139）。"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events_ = std::make_shared<test::RecordingEventSink>();
    test::RdpStandIn stand_in;
    stand_in.install();
    // The output file sits one level above record_dir(); QEL_FAKE_RDP_OUTPUT names it and
    // QEL_FAKE_RDP_EXIT gives the exit code the case wants.
    const std::string output_file = stand_in.record_dir() + "/../output";
    std::ofstream(output_file) << c.output;
    setenv("QEL_FAKE_RDP_OUTPUT", output_file.c_str(), 1);
    setenv("QEL_FAKE_RDP_EXIT", c.exit.c_str(), 1);
    // A case without hold is released before launch, so its client ends once it has done its part;
    // a held case must first report connected while its client still runs.
    if (!c.hold) stand_in.release();
    ASSERT_TRUE(launch(request("win.example", 3390, "admin", "pw", false)).ok());
    ASSERT_TRUE(stand_in.wait_started());
    // The client writes to a terminal of its own, line by line.
    EXPECT_EQ(stand_in.recorded("streams"), "tty\ntty\n");
    if (c.hold) {
      const auto first = events_->wait_for(1);
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].field("status"), "connected");
      stand_in.release();
    }
    // The test waits for exactly as many events as expected; each one must be rdp-status and name
    // the address as host:port.
    const auto events = events_->wait_for(c.expected.size());
    std::vector<std::string> seen;
    for (const auto& e : events) {
      EXPECT_EQ(e.name, "rdp-status");
      EXPECT_EQ(e.field("address"), "win.example:3390");
      // Status and message are joined with a single space to match the table's strings.
      seen.push_back(e.field("status") + " " + e.field("message"));
    }
    EXPECT_EQ(seen, c.expected);
  }
}

// A server without NLA shows a desktop, its own logon screen, before it checks
// the password: only its word of the logon tells connected, and without it the
// login counts as refused, told while the client's window stays open.
TEST_F(FreeRdpLauncherTest, ServerLogonScreenIsNotASession) {
  const std::string tls =
      "[04:42:44:499] [@PID@:17996] [DEBUG][com.freerdp.core.nego] - Negotiated TLS security";
  const std::string gdi =
      "[04:42:45:645] [@PID@:17996] [INFO][com.freerdp.gdi] - Local framebuffer format  "
      "PIXEL_FORMAT_BGRX32";
  const std::string monitor_ready =
      "[04:42:47:709] [@PID@:18103] [DEBUG][com.freerdp.channels.cliprdr.client] - MonitorReady";
  const std::string refused =
      "failed 远程桌面登录失败：服务器没有接受用户名或密码，远程桌面窗口停留在服务器自己的登录界面"
      "。";
  struct Case {
    std::string what;
    std::string output;
    std::vector<std::string> while_running;  // "status message", before the release
    std::vector<std::string> in_the_end;     // all of them, once the client has ended
  };
  // The two cases share the TLS and gdi lines and differ only in the clipboard's MonitorReady
  // line.
  const std::vector<Case> cases = {
      {"the session's clipboard starts: connected",
       "Password: " + tls + "\n" + gdi + "\n" + monitor_ready + "\n",
       {"connected 远程桌面已连接。"},
       {"connected 远程桌面已连接。", "ended 远程桌面会话已结束。"}},
      {"the logon screen stays: refused, and nothing after it",
       "Password: " + tls + "\n" + gdi + "\n",
       {refused},
       {refused}},
  };
  // Short waits: "connected" by time would come long before the logon's limit.
  static auto* quick = new FreeRdpClient(
      FreeRdpClient::Options{"xfreerdp", std::chrono::milliseconds(300), std::chrono::seconds(2)});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    events_ = std::make_shared<test::RecordingEventSink>();
    test::RdpStandIn stand_in;
    stand_in.install();
    const std::string output_file = stand_in.record_dir() + "/../output";
    std::ofstream(output_file) << c.output;
    setenv("QEL_FAKE_RDP_OUTPUT", output_file.c_str(), 1);
    // The client used here is quick, so its short limits keep each case to a few seconds.
    ASSERT_TRUE(launch_with(*quick, request("127.0.0.1", 3390, "admin", "pw", false)).ok());
    ASSERT_TRUE(stand_in.wait_started());
    auto seen_of = [](const std::vector<test::RecordingEventSink::Event>& events) {
      std::vector<std::string> seen;
      for (const auto& e : events) seen.push_back(e.field("status") + " " + e.field("message"));
      return seen;
    };
    // In the refused case, this wait outlasts the client's limit for a logon, and the refusal
    // arrives while the client still runs.
    EXPECT_EQ(seen_of(events_->wait_for(c.while_running.size())), c.while_running);
    // Whatever the time: still the same, and the client still runs.
    std::this_thread::sleep_for(1s);
    // With a count of 0, only the events so far are asked for, so the list must not have grown
    // during the sleep.
    EXPECT_EQ(seen_of(events_->wait_for(0)), c.while_running);
    // kill with signal 0 sends nothing; it only checks that the process still exists.
    EXPECT_EQ(kill(stand_in.pid(), 0), 0);
    stand_in.release();
    // The follower removes the client's folder once it has told its last.
    const std::string folder = lines_of(stand_in.recorded("config")).at(0);
    // The test polls for up to 500 × 20 ms = 10 s for the folder to go.
    for (int i = 0; i < 500 && fs::exists(folder); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(fs::exists(folder));
    // In the refused case, no ended event may follow the refusal.
    EXPECT_EQ(seen_of(events_->wait_for(c.in_the_end.size())), c.in_the_end);
  }
}

TEST_F(FreeRdpLauncherTest, SavedPasswordIsHandedOver) {
  test::RdpStandIn stand_in;
  stand_in.install();
  const std::string id = "4d1f2a9e-0c55-4e0b-9a51-6f3c8e2b7d10";
  ASSERT_TRUE(credentials::save_server_password(store(), id, Secret("saved one")).ok());
  // With an empty password and a credential id, the launcher reads the saved one; afterwards that
  // item must still be in the store, and no remote desktop item may be left.
  ASSERT_TRUE(launch(request("host", 3389, "admin", "", false, id)).ok());
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_EQ(stand_in.recorded("stdin"), "saved one\n");
  stand_in.release();
  EXPECT_TRUE(credentials::has_server_password(store(), id).value());
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(FreeRdpLauncherTest, ClientThatEndsAtOnceLeavesNothingBehind) {
  test::RdpStandIn stand_in;
  stand_in.install();
  stand_in.release();  // ends as soon as it has recorded
  // Exit code 147 after an immediate end: one event must arrive, and no keyring item may remain.
  setenv("QEL_FAKE_RDP_EXIT", "147", 1);
  ASSERT_TRUE(launch(request("host", 3390, "admin", "pw", false)).ok());
  ASSERT_TRUE(stand_in.wait_started());
  ASSERT_EQ(events_->wait_for(1).size(), 1u);
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(FreeRdpLauncherTest, ClientThatCannotStartSaysWhy) {
  // An executable file that is no program: the start fails with the system's reason.
  test::RdpStandIn stand_in;
  // bad_bin holds a file named xfreerdp and is put first on PATH, so the launch finds it there and
  // its start fails.
  const std::string bad_bin = stand_in.record_dir() + "/bad-bin";
  fs::create_directories(bad_bin);
  // The string is split in two so that the \x7f escape does not swallow the hex digit E that
  // follows it.
  std::ofstream(bad_bin + "/xfreerdp") << "\x7f"
                                       << "ELF-not-really\n";
  chmod((bad_bin + "/xfreerdp").c_str(), 0755);
  setenv("PATH", (bad_bin + ":/usr/bin:/bin").c_str(), 1);

  auto opened = launch(request("host", 3389, "admin", "pw", false));
  EXPECT_EQ(opened.error(), "无法启动远程桌面客户端：Exec format error (os error 8)");
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(FreeRdpLauncherTest, MissingClientSaysWhatToInstall) {
  test::RdpStandIn stand_in;
  // PATH names only the record directory, so no xfreerdp can be found at all.
  setenv("PATH", stand_in.record_dir().c_str(), 1);  // holds no xfreerdp
  auto opened = launch(request("host", 3389, "admin", "pw", false));
  EXPECT_EQ(opened.error(),
            "无法启动远程桌面客户端：未找到 xfreerdp，请先安装 FreeRDP（软件包 freerdp2-x11）。");
}

TEST_F(FreeRdpLauncherTest, PasswordWithALineFeedIsRefusedNotCutShort) {
  test::RdpStandIn stand_in;
  stand_in.install();
  // A line feed in the password is refused before any client starts; wait_started with 300 ms
  // confirms that none did.
  auto opened = launch(request("host", 3389, "admin", "first\nsecond", false));
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(),
            "无法启动远程桌面客户端：密码中含有换行符或空字符，FreeRDP 无法读取这样的密码。");
  EXPECT_FALSE(stand_in.wait_started(300ms));
}

}  // namespace
}  // namespace qel::rdp
