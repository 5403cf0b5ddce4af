// The launcher with the real Secret Service store and the FreeRDP client, which
// starts a stand-in xfreerdp placed first on PATH. Nothing of a launch may reach
// the keyring.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/utf16.hpp"
#include "rdp/freerdp_client.hpp"
#include "rdp/rdp_launcher.hpp"
#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"
#include "keyring_fixture.hpp"
#include "rdp_requests.hpp"
#include "rdp_stand_in.hpp"

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::read_file;

RdpRequest request(std::string host, std::uint16_t port, std::string user, std::string password,
                   bool fullscreen, std::optional<std::string> credential_id = std::nullopt) {
  return test::rdp_request(std::move(host), port, std::move(user), std::move(password),
                           std::move(credential_id), fullscreen);
}

class FreeRdpLauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
  }

  // Store and client outlive the detached threads that wait for the clients.
  static credentials::SecretServiceStore& store() {
    static auto* s = new credentials::SecretServiceStore();
    return *s;
  }
  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient(ClientOutput::inherit);
    return *c;
  }
  static Result<void> launch(RdpRequest request) {
    return open_rdp(
        std::move(request),
        [](std::string_view id) { return credentials::read_saved_password(store(), id); },
        client());
  }
};

TEST_F(FreeRdpLauncherTest, PasswordTravelsOnlyThroughTheClientsStandardInput) {
  test::RdpStandIn stand_in;
  stand_in.install();
  const std::string password = "Secr3t-пароль 😀 ";

  auto opened =
      launch(request(" 127.0.0.1 ", 3390, " CORP\\admin ", password, true));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(stand_in.wait_started());

  EXPECT_EQ(stand_in.args(), (std::vector<std::string>{"/v:127.0.0.1:3390", "/u:CORP\\admin",
                                                       "/from-stdin", "/cert:tofu", "/f"}));
  EXPECT_EQ(stand_in.recorded("stdin"), password + "\n");
  EXPECT_EQ(stand_in.recorded("credential"), "missing\n");
  const int pid = stand_in.pid();
  ASSERT_GT(pid, 0);
  EXPECT_EQ(std::stoi(stand_in.recorded("sid")), pid) << "not in a session of its own";

  // While it runs, the password is in no command line, no environment, no file
  // and no keyring item.
  EXPECT_FALSE(test::remote_desktop_items_present());
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  for (const std::string file : {"cmdline", "environ"}) {
    const std::string content = read_file("/proc/" + std::to_string(pid) + "/" + file);
    EXPECT_FALSE(content.empty()) << file;
    EXPECT_EQ(content.find("Secr3t"), std::string::npos) << file;
  }
  EXPECT_EQ(read_file("/proc/self/environ").find("Secr3t"), std::string::npos);
  EXPECT_EQ(test::files_containing(test::keyring_root(), password), std::vector<std::string>{});
  EXPECT_EQ(test::files_containing(test::keyring_root(), wide), std::vector<std::string>{});

  stand_in.release();
}

TEST_F(FreeRdpLauncherTest, Port3389IsLeftOutAndWindowedHasNoFullScreenFlag) {
  test::RdpStandIn stand_in;
  stand_in.install();
  auto opened =
      launch(request("win.example", 3389, "admin@corp.example", "pw", false));
  ASSERT_TRUE(opened.ok()) << opened.error();
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_EQ(stand_in.args(), (std::vector<std::string>{"/v:win.example", "/u:admin@corp.example",
                                                       "/from-stdin", "/cert:tofu"}));
  stand_in.release();
}

TEST_F(FreeRdpLauncherTest, SavedPasswordIsHandedOver) {
  test::RdpStandIn stand_in;
  stand_in.install();
  const std::string id = "4d1f2a9e-0c55-4e0b-9a51-6f3c8e2b7d10";
  ASSERT_TRUE(credentials::save_server_password(store(), id, Secret("saved one")).ok());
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
  setenv("QEL_FAKE_RDP_EXIT", "147", 1);
  ASSERT_TRUE(launch(request("host", 3390, "admin", "pw", false)).ok());
  ASSERT_TRUE(stand_in.wait_started());
  EXPECT_FALSE(test::remote_desktop_items_present());
  unsetenv("QEL_FAKE_RDP_EXIT");
}

TEST_F(FreeRdpLauncherTest, ClientThatCannotStartLeavesNoCredential) {
  // An executable file that is no program: the start fails with the system's reason.
  test::RdpStandIn stand_in;
  const std::string bad_bin = stand_in.record_dir() + "/bad-bin";
  std::filesystem::create_directories(bad_bin);
  std::ofstream(bad_bin + "/xfreerdp") << "\x7f"
                                       << "ELF-not-really\n";
  chmod((bad_bin + "/xfreerdp").c_str(), 0755);
  setenv("PATH", (bad_bin + ":/usr/bin:/bin").c_str(), 1);

  auto opened = launch(request("host", 3389, "admin", "pw", false));
  EXPECT_EQ(opened.error(), "无法启动 Windows 远程桌面：Exec format error (os error 8)");
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(FreeRdpLauncherTest, MissingClientAnswersProgramNotFound) {
  test::RdpStandIn stand_in;
  setenv("PATH", stand_in.record_dir().c_str(), 1);  // holds no xfreerdp
  auto opened = launch(request("host", 3389, "admin", "pw", false));
  EXPECT_EQ(opened.error(), "无法启动 Windows 远程桌面：program not found");
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(FreeRdpLauncherTest, PasswordWithALineFeedIsRefusedNotCutShort) {
  test::RdpStandIn stand_in;
  stand_in.install();
  auto opened = launch(request("host", 3389, "admin", "first\nsecond", false));
  ASSERT_FALSE(opened.ok());
  EXPECT_TRUE(opened.error().starts_with("无法启动 Windows 远程桌面：")) << opened.error();
  EXPECT_FALSE(stand_in.wait_started(300ms));
  EXPECT_FALSE(test::remote_desktop_items_present());
}

}  // namespace
}  // namespace qel::rdp
