// The Windows Remote Desktop launch against a stand-in mstsc.exe: the command
// line, the "TERMSRV/" credential that exists exactly while the client runs
// (checked by presence, as on Windows, where its blob cannot be read back),
// and its removal however the client ends, also when QEL itself is gone.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <gtest/gtest.h>
#include <wincred.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os/windows_process.hpp"
#include "common/uuid.hpp"
#include "credentials/saved_passwords.hpp"
#include "memory_password_store.hpp"
#include "rdp/mstsc_client_windows.hpp"
#include "rdp/rdp_launcher.hpp"
#include "rdp_requests.hpp"
#include "recording_event_sink.hpp"
#include "windows_path.hpp"

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;

bool credential_exists(const std::wstring& target) {
  CREDENTIALW* found = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) return false;
  ::CredFree(found);
  return true;
}

std::string user_of(const std::wstring& target) {
  CREDENTIALW* found = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) return "<none>";
  std::string user;
  for (const wchar_t* u = found->UserName; u != nullptr && *u != L'\0'; ++u)
    user.push_back(static_cast<char>(*u));
  const DWORD persist = found->Persist;
  ::CredFree(found);
  return persist == CRED_PERSIST_SESSION ? user : "<not session-only>";
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// What the stand-in recorded at its start.
struct StandInRecord {
  std::wstring command_line;
  DWORD pid = 0;
  bool saw_credential = false;
};

// A folder of the stand-in's own per test, named in its environment.
class MstscLaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() / ("qel-mstsc-" + new_uuid_v4());
    std::filesystem::create_directories(folder_);
    ::SetEnvironmentVariableW(L"QEL_STAND_IN_DIR", folder_.wstring().c_str());
  }
  void TearDown() override {
    finish(0);
    for (const auto& target : targets_) ::CredDeleteW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  MstscClient client(const char* program = QEL_STAND_IN_MSTSC,
                     const char* watcher = QEL_RDP_WATCH) {
    return MstscClient(
        {os::widen(wine::windows_path(program)), os::widen(wine::windows_path(watcher))});
  }
  std::wstring target(const std::string& address) {
    targets_.push_back(termsrv_target(address));
    return targets_.back();
  }

  std::optional<StandInRecord> started(std::chrono::milliseconds limit = 30s) {
    const auto file = folder_ / "started.txt";
    if (!eventually([&] { return std::filesystem::exists(file); }, limit)) return std::nullopt;
    std::wifstream in(file);
    StandInRecord record;
    std::wstring pid;
    std::wstring credential;
    std::getline(in, record.command_line);
    std::getline(in, pid);
    std::getline(in, credential);
    record.pid = static_cast<DWORD>(std::stoul(pid));
    record.saw_credential = credential == L"credential";
    return record;
  }
  // Tells the stand-in to end with this code.
  void finish(int code) { std::ofstream(folder_ / "exit") << code; }

  Result<void> open(RdpRequest request, RdpClient& with) {
    const RdpLaunchServices services{
        [this](std::string_view id) { return credentials::read_saved_password(store_, id); },
        [](std::string_view, std::uint16_t) -> Result<CertificateDigest> {
          ADD_FAILURE() << "the Windows client reads no certificate";
          return fail("no");
        },
        with, events_};
    return open_rdp(std::move(request), services);
  }

  std::filesystem::path folder_;
  std::vector<std::wstring> targets_;
  test::MemoryPasswordStore store_;
  std::shared_ptr<test::RecordingEventSink> events_ = std::make_shared<test::RecordingEventSink>();
};

TEST_F(MstscLaunch, CredentialLivesExactlyWhileTheClientRunsAndItsEndIsReported) {
  struct Case {
    std::uint16_t port;
    bool fullscreen;
    std::string address;
    std::wstring arguments;
  };
  const std::vector<Case> cases = {
      {3389, false, "rdp.example", L"/v:rdp.example"},
      {3390, true, "rdp.example:3390", L"/v:rdp.example:3390 /f"},
  };
  for (const Case& c : cases) {
    SetUp();
    auto launcher = client();
    const std::wstring termsrv = target(c.address);
    const auto opened = open(test::rdp_request("  rdp.example ", c.port, " EXAMPLE\\admin ",
                                               "s3cret 密码", std::nullopt, c.fullscreen),
                             launcher);
    ASSERT_TRUE(opened) << opened.error();

    const auto record = started();
    ASSERT_TRUE(record);
    // The program and exactly these arguments; nothing of the password.
    const std::wstring& line = record->command_line;
    ASSERT_GE(line.size(), c.arguments.size());
    EXPECT_EQ(line.substr(line.size() - c.arguments.size()), c.arguments);
    EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos);
    EXPECT_TRUE(record->saw_credential);
    EXPECT_EQ(user_of(termsrv), "EXAMPLE\\admin");

    finish(0);
    const auto events = events_->wait_for(events_->wait_for(0).size() + 1);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name, "rdp-status");
    EXPECT_EQ(events.back().field("status"), "ended");
    EXPECT_EQ(events.back().field("address"), c.address);
    EXPECT_FALSE(credential_exists(termsrv));
    TearDown();
  }
}

TEST_F(MstscLaunch, KilledClientTakesTheCredentialWithIt) {
  auto launcher = client();
  const std::wstring termsrv = target("10.9.8.7");
  ASSERT_TRUE(open(test::rdp_request("10.9.8.7", 3389, "admin", "pw"), launcher));
  const auto record = started();
  ASSERT_TRUE(record);
  ASSERT_TRUE(credential_exists(termsrv));
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, record->pid);
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 9);
  ::CloseHandle(process);
  EXPECT_TRUE(eventually([&] { return !credential_exists(termsrv); }));
}

// QEL gone: nobody follows the client in this process, and the watcher alone
// deletes the credential when the client ends.
TEST_F(MstscLaunch, WatcherDeletesTheCredentialWhenNobodyFollowsTheClient) {
  auto launcher = client();
  const std::wstring termsrv = target("gone.example");
  RdpStart start = launcher.start(
      {"gone.example", 3389, "admin", Secret(std::string("pw")), false, CertificateDigest{}});
  ASSERT_TRUE(start.process) << start.failure->lead << start.failure->text;
  start.process.reset();  // never followed
  ASSERT_TRUE(started());
  EXPECT_TRUE(credential_exists(termsrv));
  finish(0);
  EXPECT_TRUE(eventually([&] { return !credential_exists(termsrv); }));
}

TEST_F(MstscLaunch, FailedStartsLeaveNoCredentialAndNoClient) {
  struct Case {
    const char* program;
    const char* watcher;
    std::string expected_start;
  };
  const std::string missing_dir = std::string(QEL_STAND_IN_MSTSC) + ".missing/mstsc.exe";
  const std::vector<Case> cases = {
      {missing_dir.c_str(), QEL_RDP_WATCH, "无法启动 Windows 远程桌面：program not found"},
      {QEL_STAND_IN_MSTSC, "/nonexistent/qel-rdp-watch.exe", "无法启动 Windows 远程桌面："},
  };
  for (const Case& c : cases) {
    auto launcher = client(c.program, c.watcher);
    const std::wstring termsrv = target("fail.example");
    const auto opened = open(test::rdp_request("fail.example", 3389, "admin", "pw"), launcher);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().rfind(c.expected_start, 0), 0u) << opened.error();
    EXPECT_FALSE(credential_exists(termsrv));
    // A client started before the watcher failed was ended, never let run.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "started.txt"));
  }
}

TEST_F(MstscLaunch, RequestChecksAndPasswordChoiceComeFirst) {
  auto launcher = client();
  EXPECT_EQ(open(test::rdp_request("bad host", 3389, "admin", "pw"), launcher).error(),
            "远程桌面服务器地址或端口不正确。");
  EXPECT_EQ(open(test::rdp_request("ok.example", 3389, "bad user", "pw"), launcher).error(),
            "远程桌面用户名格式不正确。");
  EXPECT_EQ(open(test::rdp_request("ok.example", 3389, "admin", ""), launcher).error(),
            "请输入远程桌面密码。");
  EXPECT_EQ(open(test::rdp_request("ok.example", 3389, "admin", "", "0f8fad5b-d9cb-469f"), launcher)
                .error(),
            "没有找到已保存的远程桌面密码。");
  EXPECT_FALSE(credential_exists(target("ok.example")));
  EXPECT_FALSE(std::filesystem::exists(folder_ / "started.txt"));
}

}  // namespace
}  // namespace qel::rdp
