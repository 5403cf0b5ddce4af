// The launcher with the real Secret Service store and the FreeRDP client, which
// starts a stand-in xfreerdp placed first on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf16.hpp"
#include "credentials/freerdp_client.hpp"
#include "credentials/rdp_launcher.hpp"
#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"
#include "keyring_fixture.hpp"
#include "rdp_stand_in.hpp"

namespace qel::credentials {
namespace {

using namespace std::chrono_literals;
using test::read_file;

// Copies the fields as given, untrimmed, so a test can pass padded host and user names and check
// what open_rdp makes of them.
RdpRequest request(std::string host, std::uint16_t port, std::string user, std::string password,
                   bool fullscreen, std::optional<std::string> credential_id = std::nullopt) {
  RdpRequest r;
  r.host = std::move(host);
  r.port = port;
  r.username = std::move(user);
  r.password = Secret(std::move(password));
  r.credential_id = std::move(credential_id);
  r.fullscreen = fullscreen;
  return r;
}

class FreeRdpLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }

  bool credential_exists(const std::string& target) {
    return store().read(CredentialKind::domain_password, target).credential.has_value();
  }

  // Polls every 20 ms until the TERMSRV credential is gone or the limit passes, because removal
  // happens on a clean-up thread after the client ends, not inside open_rdp.
  bool gone_within(const std::string& target, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!credential_exists(target)) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Store and client outlive the detached clean-up threads that use them.
  static SecretServiceStore& store() {
    // Allocated once and never deleted, so no static destructor runs while a clean-up thread still
    // uses the store.
    static auto* s = new SecretServiceStore();
    return *s;
  }
  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient(store(), ClientOutput::inherit);
    return *c;
  }
};

TEST_F(FreeRdpLauncherTest, PasswordTravelsOnlyThroughTheClientsStandardInput) {
  test::RdpStandIn stand_in;
  stand_in.install();
  // Non-ASCII letters, an emoji and a trailing space: unlike host and user, the password must
  // reach the client byte for byte, with only a newline added.
  const std::string password = "Secr3t-пароль 😀 ";
  const std::string target = "TERMSRV/127.0.0.1:3390";

  auto opened =
      open_rdp(request(" 127.0.0.1 ", 3390, " CORP\\admin ", password, true), store(), client());
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(stand_in.wait_started());

  // Host and port are joined in /v:, the password is read from standard input, and /f appears only
  // because fullscreen is true.
  EXPECT_EQ(stand_in.args(), (std::vector<std::string>{"/v:127.0.0.1:3390", "/u:CORP\\admin",
                                                       "/from-stdin", "/cert:tofu", "/f"}));
  EXPECT_EQ(stand_in.recorded("stdin"), password + "\n");
  EXPECT_EQ(stand_in.recorded("credential"), "present\n");
  const int pid = stand_in.pid();
  ASSERT_GT(pid, 0);
  // The recorded session id equals the pid, so the client leads a session of its own.
  EXPECT_EQ(std::stoi(stand_in.recorded("sid")), pid) << "not in a session of its own";

  // While it runs: the credential is there, for the trimmed user name...
  StoreRead read = store().read(CredentialKind::domain_password, target);
  ASSERT_TRUE(read.credential);
  EXPECT_EQ(read.credential->user, "CORP\\admin");
  // ...and the password is in no command line, no environment and no file.
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  for (const std::string file : {"cmdline", "environ"}) {
    const std::string content = read_file("/proc/" + std::to_string(pid) + "/" + file);
    // A non-empty file shows the read worked, so the absence check below means something.
    EXPECT_FALSE(content.empty()) << file;
    EXPECT_EQ(content.find("Secr3t"), std::string::npos) << file;
  }
  // The test process's own environment must not carry the password either.
  EXPECT_EQ(read_file("/proc/self/environ").find("Secr3t"), std::string::npos);
  EXPECT_EQ(test::files_containing(test::keyring_root(), password), std::vector<std::string>{});
  EXPECT_EQ(test::files_containing(test::keyring_root(), wide), std::vector<std::string>{});

  stand_in.release();
  EXPECT_TRUE(gone_within(target));
}

TEST_F(FreeRdpLauncherTest, Port3389IsLeftOutAndWindowedHasNoFullScreenFlag) {
  test::RdpStandIn stand_in;
  stand_in.install();
  auto opened =
      open_rdp(request("win.example", 3389, "admin@corp.example", "pw", false), store(), client());
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_EQ(stand_in.args(), (std::vector<std::string>{"/v:win.example", "/u:admin@corp.example",
                                                       "/from-stdin", "/cert:tofu"}));
  EXPECT_TRUE(credential_exists("TERMSRV/win.example"));
  stand_in.release();
  EXPECT_TRUE(gone_within("TERMSRV/win.example"));
}

TEST_F(FreeRdpLauncherTest, SavedPasswordIsHandedOver) {
  test::RdpStandIn stand_in;
  stand_in.install();
  const std::string id = "4d1f2a9e-0c55-4e0b-9a51-6f3c8e2b7d10";
  ASSERT_TRUE(save_server_password(store(), id, Secret("saved one")).ok());
  // An empty password with a credential id makes open_rdp read the saved one; after the client
  // ends, only the TERMSRV credential goes and the saved password stays.
  ASSERT_TRUE(open_rdp(request("host", 3389, "admin", "", false, id), store(), client()).ok());
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_EQ(stand_in.recorded("stdin"), "saved one\n");
  stand_in.release();
  EXPECT_TRUE(gone_within("TERMSRV/host"));
  EXPECT_TRUE(has_server_password(store(), id).value());
}

TEST_F(FreeRdpLauncherTest, ClientThatEndsAtOnceStillLeavesNoCredential) {
  test::RdpStandIn stand_in;
  stand_in.install();
  stand_in.release();  // ends as soon as it has recorded
  setenv("QEL_FAKE_RDP_EXIT", "147", 1);
  ASSERT_TRUE(open_rdp(request("host", 3390, "admin", "pw", false), store(), client()).ok());
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_TRUE(gone_within("TERMSRV/host:3390"));
  unsetenv("QEL_FAKE_RDP_EXIT");
}

TEST_F(FreeRdpLauncherTest, ClientThatCannotStartLeavesNoCredential) {
  // An executable file that is no program: the start fails with the system's reason.
  test::RdpStandIn stand_in;
  // The file is executable but is not a program, so starting it fails with the system's reason,
  // here error 8, and no credential may be left behind.
  const std::string bad_bin = stand_in.record_dir() + "/bad-bin";
  std::filesystem::create_directories(bad_bin);
  std::ofstream(bad_bin + "/xfreerdp") << "\x7f"
                                       << "ELF-not-really\n";
  chmod((bad_bin + "/xfreerdp").c_str(), 0755);
  // setenv changes PATH for the whole test process, not only for this test.
  setenv("PATH", (bad_bin + ":/usr/bin:/bin").c_str(), 1);

  auto opened = open_rdp(request("host", 3389, "admin", "pw", false), store(), client());
  EXPECT_EQ(opened.error(), "无法启动 Windows 远程桌面：Exec format error (os error 8)");
  EXPECT_FALSE(credential_exists("TERMSRV/host"));
}

TEST_F(FreeRdpLauncherTest, MissingClientAnswersProgramNotFound) {
  test::RdpStandIn stand_in;
  setenv("PATH", stand_in.record_dir().c_str(), 1);  // holds no xfreerdp
  auto opened = open_rdp(request("host", 3389, "admin", "pw", false), store(), client());
  EXPECT_EQ(opened.error(), "无法启动 Windows 远程桌面：program not found");
  EXPECT_FALSE(credential_exists("TERMSRV/host"));
}

TEST_F(FreeRdpLauncherTest, PasswordWithALineFeedIsRefusedNotCutShort) {
  test::RdpStandIn stand_in;
  stand_in.install();
  // A line feed would end the standard-input line early, so the request is refused: no client
  // starts within 300 ms and no credential is written.
  auto opened = open_rdp(request("host", 3389, "admin", "first\nsecond", false), store(), client());
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("无法启动 Windows 远程桌面：")) << opened.error();
  EXPECT_FALSE(stand_in.wait_started(300ms));
  EXPECT_FALSE(credential_exists("TERMSRV/host"));
}

}  // namespace
}  // namespace qel::credentials
