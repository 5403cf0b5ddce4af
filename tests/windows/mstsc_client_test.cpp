// The Windows Remote Desktop launch against a stand-in mstsc.exe: the command
// line, the "TERMSRV/" credential that exists exactly while the client runs
// (checked by presence, as on Windows, where its blob cannot be read back),
// its removal however the client ends, also when QEL itself is gone; one
// credential shared by clients to the same address; and the user's own saved
// credential, which is never replaced or deleted.
#include <windows.h>
// windows.h first: these need its types.
#include <gtest/gtest.h>
#include <tlhelp32.h>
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

// A credential as a program on Windows may see it (no blob).
struct Seen {
  bool exists = false;
  std::wstring user;
  DWORD persist = 0;
  FILETIME written{};
  bool operator==(const Seen& o) const {
    return exists == o.exists && user == o.user && persist == o.persist &&
           written.dwLowDateTime == o.written.dwLowDateTime &&
           written.dwHighDateTime == o.written.dwHighDateTime;
  }
};

void PrintTo(const Seen& s, std::ostream* out) {
  *out << (s.exists ? "user " + os::narrow(s.user) + ", persist " + std::to_string(s.persist) +
                          ", written " + std::to_string(s.written.dwLowDateTime)
                    : std::string("none"));
}

Seen look_at(const std::wstring& target) {
  Seen seen;
  CREDENTIALW* found = nullptr;
  if (!::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) return seen;
  seen = {true, found->UserName != nullptr ? found->UserName : L"", found->Persist,
          found->LastWritten};
  ::CredFree(found);
  return seen;
}

bool credential_exists(const std::wstring& target) {
  return look_at(target).exists;
}

// What the client's own "remember me" leaves: a credential that persists.
void save_as_the_client_does(const std::wstring& target, const std::wstring& user) {
  std::wstring name = target, user_name = user;
  std::wstring password = L"theirs";
  CREDENTIALW credential{};
  credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
  credential.TargetName = name.data();
  credential.CredentialBlobSize = static_cast<DWORD>(password.size() * sizeof(wchar_t));
  credential.CredentialBlob = reinterpret_cast<BYTE*>(password.data());
  credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
  credential.UserName = user_name.data();
  ASSERT_TRUE(::CredWriteW(&credential, 0)) << ::GetLastError();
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

// The watchers a process started, held open so that their end can be seen.
class Watchers {
 public:
  explicit Watchers(DWORD parent) {
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
         more = ::Process32NextW(snapshot, &entry)) {
      if (entry.th32ParentProcessID != parent ||
          ::lstrcmpiW(entry.szExeFile, L"qel-rdp-watch.exe") != 0)
        continue;
      if (HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID)) {
        handles_.push_back(h);
        pids_.push_back(entry.th32ProcessID);
      }
    }
    ::CloseHandle(snapshot);
  }
  Watchers(const Watchers&) = delete;
  Watchers& operator=(const Watchers&) = delete;
  ~Watchers() {
    for (HANDLE h : handles_) ::CloseHandle(h);
  }
  std::size_t size() const { return handles_.size(); }
  std::size_t running() const {
    std::size_t n = 0;
    for (HANDLE h : handles_) n += ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 1 : 0;
    return n;
  }
  // Whether every one keeps other programs out of its memory and handles.
  bool all_closed_to_others() const {
    for (DWORD pid : pids_) {
      HANDLE h = ::OpenProcess(PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid);
      if (h != nullptr) {
        ::CloseHandle(h);
        return false;
      }
    }
    return true;
  }

 private:
  std::vector<HANDLE> handles_;
  std::vector<DWORD> pids_;
};

// What a stand-in recorded at its start.
struct StandInRecord {
  std::wstring command_line;
  DWORD pid = 0;
  std::wstring credential;  // "none", "session <user>", "saved <user>"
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
    std::ofstream(folder_ / "exit") << 0;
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

  std::vector<StandInRecord> records() {
    std::vector<StandInRecord> all;
    for (const auto& file : std::filesystem::directory_iterator(folder_)) {
      if (file.path().extension() != ".started") continue;
      std::wifstream in(file.path());
      StandInRecord record;
      std::wstring pid;
      std::getline(in, record.command_line);
      std::getline(in, pid);
      std::getline(in, record.credential);
      // Not yet whole (the stand-in writes it and then renames it): next time.
      if (record.credential.empty()) continue;
      record.pid = static_cast<DWORD>(std::stoul(pid));
      all.push_back(record);
    }
    return all;
  }
  // Waits for the stand-ins started so far to number `count`; the newest last.
  std::vector<StandInRecord> started(std::size_t count = 1) {
    std::vector<StandInRecord> all;
    eventually([&] { return (all = records()).size() >= count; });
    EXPECT_EQ(all.size(), count);
    std::vector<StandInRecord> ordered;
    for (const auto& known : seen_)
      for (const auto& r : all)
        if (r.pid == known.pid) ordered.push_back(r);
    for (const auto& r : all) {
      bool old = false;
      for (const auto& known : seen_) old = old || known.pid == r.pid;
      if (!old) ordered.push_back(r);
    }
    seen_ = ordered;
    return ordered;
  }
  // Tells one stand-in to end, and waits until it has.
  void finish(const StandInRecord& record, int code = 0) {
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, record.pid);
    std::ofstream(folder_ / (std::to_string(record.pid) + ".exit")) << code;
    if (process != nullptr) {
      EXPECT_EQ(::WaitForSingleObject(process, 30000), WAIT_OBJECT_0);
      ::CloseHandle(process);
    }
  }
  // Waits for the n-th "rdp-status" event (from 1) and answers it.
  test::RecordingEventSink::Event status_event(std::size_t n) {
    const auto events = events_->wait_for(n);
    EXPECT_GE(events.size(), n);
    return events.size() >= n ? events[n - 1] : test::RecordingEventSink::Event{};
  }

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
  std::vector<StandInRecord> seen_;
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
  std::size_t ends = 0;
  for (const Case& c : cases) {
    auto launcher = client();
    const std::wstring termsrv = target(c.address);
    const auto opened = open(test::rdp_request("  rdp.example ", c.port, " EXAMPLE\\admin ",
                                               "s3cret 密码", std::nullopt, c.fullscreen),
                             launcher);
    ASSERT_TRUE(opened) << opened.error();

    const auto record = started(ends + 1).back();
    // The program and exactly these arguments; nothing of the password.
    const std::wstring& line = record.command_line;
    ASSERT_GE(line.size(), c.arguments.size());
    EXPECT_EQ(line.substr(line.size() - c.arguments.size()), c.arguments);
    EXPECT_EQ(line.find(L"s3cret"), std::wstring::npos);
    EXPECT_EQ(record.credential, L"session EXAMPLE\\admin");

    finish(record);
    const auto event = status_event(++ends);
    EXPECT_EQ(event.name, "rdp-status");
    EXPECT_EQ(event.field("status"), "ended");
    EXPECT_EQ(event.field("address"), c.address);
    EXPECT_FALSE(credential_exists(termsrv));
  }
}

TEST_F(MstscLaunch, KilledClientTakesTheCredentialWithIt) {
  auto launcher = client();
  const std::wstring termsrv = target("10.9.8.7");
  ASSERT_TRUE(open(test::rdp_request("10.9.8.7", 3389, "admin", "pw"), launcher));
  const auto record = started().back();
  ASSERT_TRUE(credential_exists(termsrv));
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, record.pid);
  ASSERT_NE(process, nullptr);
  ::TerminateProcess(process, 9);
  ::CloseHandle(process);
  EXPECT_TRUE(eventually([&] { return !credential_exists(termsrv); }));
}

// A credential the user saved with the client's own "remember me" cannot be
// put back once written over (Windows lets no program read its password): it
// stays as it is, whether it was there before the start or saved over ours
// while the client ran, and the client starts without ours.
TEST_F(MstscLaunch, TheUsersOwnSavedCredentialIsNeverReplacedNorDeleted) {
  auto launcher = client();
  const std::wstring before = target("saved.example");
  save_as_the_client_does(before, L"someone");
  const Seen saved = look_at(before);
  ASSERT_TRUE(saved.exists);
  ASSERT_TRUE(open(test::rdp_request("saved.example", 3389, "admin", "pw"), launcher));
  auto record = started(1).back();
  EXPECT_EQ(record.credential, L"saved someone") << "the client finds the user's own";
  EXPECT_EQ(look_at(before), saved);
  finish(record);
  EXPECT_EQ(status_event(1).field("status"), "ended");
  EXPECT_EQ(look_at(before), saved) << "the user's credential was deleted or replaced";

  // Saved over ours while our client runs.
  const std::wstring during = target("during.example");
  ASSERT_TRUE(open(test::rdp_request("during.example", 3389, "admin", "pw"), launcher));
  record = started(2).back();
  EXPECT_EQ(record.credential, L"session admin");
  Watchers watchers(::GetCurrentProcessId());
  save_as_the_client_does(during, L"someone");
  const Seen remembered = look_at(during);
  finish(record);
  EXPECT_EQ(status_event(2).field("status"), "ended");
  EXPECT_TRUE(eventually([&] { return watchers.running() == 0; }));
  EXPECT_EQ(look_at(during), remembered) << "the user's credential was deleted";
}

TEST_F(MstscLaunch, ClientsToOneAddressShareOurCredentialUntilTheLastEnds) {
  auto launcher = client();
  const std::wstring shared = target("shared.example");
  ASSERT_TRUE(open(test::rdp_request("shared.example", 3389, "admin", "pw"), launcher));
  ASSERT_TRUE(open(test::rdp_request("shared.example", 3389, "admin", "pw"), launcher));
  const auto both = started(2);
  for (const auto& r : both) EXPECT_EQ(r.credential, L"session admin");
  Watchers watchers(::GetCurrentProcessId());
  EXPECT_EQ(watchers.size(), 2u);
  // Each closes itself to other programs as its first step.
  EXPECT_TRUE(eventually([&] { return watchers.all_closed_to_others(); }));

  // A third start that fails changes nothing for the two.
  auto broken = client(QEL_STAND_IN_MSTSC, "/nonexistent/qel-rdp-watch.exe");
  EXPECT_FALSE(open(test::rdp_request("shared.example", 3389, "admin", "pw"), broken));
  EXPECT_TRUE(credential_exists(shared));

  finish(both[0]);
  EXPECT_EQ(status_event(1).field("status"), "ended");
  // The first client's watcher has gone too, without deleting it.
  EXPECT_TRUE(eventually([&] { return watchers.running() == 1; }));
  EXPECT_TRUE(credential_exists(shared)) << "deleted while a client to the address still runs";

  finish(both[1]);
  EXPECT_EQ(status_event(2).field("status"), "ended");
  EXPECT_FALSE(credential_exists(shared));
  EXPECT_TRUE(eventually([&] { return watchers.running() == 0; }));
}

// QEL gone (killed): nobody follows the clients in QEL any more, and the
// watchers delete the credential of an address when its last client ends.
TEST_F(MstscLaunch, WithQelGoneTheLastClientsWatcherDeletesTheCredential) {
  const std::wstring two = target("two.example");
  const std::wstring one = target("one.example");
  os::WindowsSpawn qel;
  qel.program = os::widen(wine::windows_path(QEL_RDP_LAUNCH_HELPER));
  qel.arguments = {os::widen(wine::windows_path(QEL_STAND_IN_MSTSC)),
                   os::widen(wine::windows_path(QEL_RDP_WATCH)), L"two.example", L"two.example",
                   L"one.example"};
  const os::WindowsChild helper = os::spawn_windows_process(qel);
  ASSERT_NE(helper.info.hProcess, nullptr) << helper.error;
  ::CloseHandle(helper.info.hThread);
  const auto clients = started(3);
  ASSERT_EQ(clients.size(), 3u);
  // The helper says it has started all three only after their starts returned.
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(folder_ / "launched"); }));
  Watchers watchers(helper.info.dwProcessId);
  ASSERT_EQ(watchers.size(), 3u);
  ::TerminateProcess(helper.info.hProcess, 9);
  ::WaitForSingleObject(helper.info.hProcess, INFINITE);
  ::CloseHandle(helper.info.hProcess);
  EXPECT_TRUE(credential_exists(two));
  EXPECT_TRUE(credential_exists(one));

  auto client_of = [&](const std::wstring& address, int nth) {
    for (const auto& c : clients)
      if (c.command_line.find(L"/v:" + address) != std::wstring::npos && nth-- == 0) return c;
    ADD_FAILURE() << "no client to this address";
    return StandInRecord{};
  };
  finish(client_of(L"two.example", 0));
  EXPECT_TRUE(eventually([&] { return watchers.running() == 2; }));
  EXPECT_TRUE(credential_exists(two)) << "deleted while a client to the address still runs";
  EXPECT_TRUE(credential_exists(one));

  finish(client_of(L"two.example", 1));
  EXPECT_TRUE(eventually([&] { return watchers.running() == 1; }));
  EXPECT_FALSE(credential_exists(two));
  EXPECT_TRUE(credential_exists(one));

  finish(client_of(L"one.example", 0));
  EXPECT_TRUE(eventually([&] { return watchers.running() == 0; }));
  EXPECT_FALSE(credential_exists(one));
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
    EXPECT_TRUE(records().empty());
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
  EXPECT_TRUE(records().empty());
}

}  // namespace
}  // namespace qel::rdp
