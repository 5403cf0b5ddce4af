#include "rdp/mstsc_client_windows.hpp"

#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <vector>

#include "common/os/system_error.hpp"
#include "common/os/windows_process.hpp"
#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"
#include "rdp/rdp_rules.hpp"

namespace qel::rdp {

namespace {

constexpr const char* kCredentialLead = "无法向 Windows 远程桌面提供凭据：";
constexpr const char* kStartLead = "无法启动 Windows 远程桌面：";
constexpr const char* kEndedMessage = "Windows 远程桌面已关闭。";

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
  }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

std::wstring folder_of_this_program() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  const auto slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

std::wstring system_folder() {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  return std::wstring(folder, length > MAX_PATH ? 0 : length) + L"\\";
}

void delete_credential(const std::wstring& target) {
  (void)::CredDeleteW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0);
}

// Writes the credential; 0 or the system's error code.
DWORD write_credential(const std::wstring& target, const std::string& user,
                       const Secret& password) {
  std::u16string units = utf8_to_utf16(password.view());
  std::vector<unsigned char> blob = utf16_to_le_bytes(units);
  secure_wipe(units.data(), units.size() * sizeof(char16_t));
  std::wstring user_name = os::widen(user);
  std::wstring target_name = target;
  CREDENTIALW credential{};
  credential.Flags = 0;
  credential.Type = CRED_TYPE_DOMAIN_PASSWORD;
  credential.TargetName = target_name.data();
  credential.Comment = nullptr;
  credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
  credential.CredentialBlob = blob.empty() ? nullptr : blob.data();
  credential.Persist = CRED_PERSIST_SESSION;
  credential.AttributeCount = 0;
  credential.Attributes = nullptr;
  credential.TargetAlias = nullptr;
  credential.UserName = user_name.data();
  const bool written = ::CredWriteW(&credential, 0) != FALSE;
  const DWORD error = written ? 0 : ::GetLastError();
  secure_wipe(blob.data(), blob.size());
  return error;
}

// The client's standard handles lead nowhere: in qel-bridge standard output is
// the protocol channel, and the window program has none to give.
HANDLE null_device() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  return ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, OPEN_EXISTING, 0, nullptr);
}

class MstscProcess final : public RdpProcess {
 public:
  MstscProcess(HANDLE process, std::wstring target)
      : process_(process), target_(std::move(target)) {}

  void follow(const std::function<void(RdpStatus)>& report) override {
    // A failed wait is taken as the end: the credential must not outlive the
    // client, and an early delete costs only a fresh start.
    (void)::WaitForSingleObject(process_.get(), INFINITE);
    DWORD code = 0;
    (void)::GetExitCodeProcess(process_.get(), &code);
    delete_credential(target_);
    report({RdpStatus::Kind::ended, kEndedMessage});
  }

 private:
  Handle process_;
  std::wstring target_;
};

RdpStart start_failure(const char* lead, std::string text) {
  return {nullptr, RdpStartFailure{std::move(text), lead}};
}

}  // namespace

std::wstring termsrv_target(const std::string& server_address) {
  return L"TERMSRV/" + os::widen(server_address);
}

MstscClient::MstscClient()
    : MstscClient(Programs{system_folder() + L"mstsc.exe",
                           folder_of_this_program() + L"qel-rdp-watch.exe"}) {}

MstscClient::MstscClient(Programs programs) : programs_(std::move(programs)) {}

RdpStart MstscClient::start(RdpLogin login) {
  const std::string address = rdp_server_address(login.host, login.port);
  const std::wstring target = termsrv_target(address);

  const DWORD written = write_credential(target, login.user, login.password);
  login.password.wipe_now();
  if (written != 0) return start_failure(kCredentialLead, os::system_error_text(written));

  Handle nul(null_device());
  os::WindowsSpawn client;
  client.program = programs_.client;
  client.arguments.push_back(L"/v:" + os::widen(address));
  if (login.fullscreen) client.arguments.push_back(L"/f");
  client.std_input = client.std_output = client.std_error = nul.get();
  client.outlive = true;
  client.suspended = true;  // until the watcher holds it
  const os::WindowsChild started = os::spawn_windows_process(client);
  if (started.info.hProcess == nullptr) {
    delete_credential(target);
    const bool missing = started.error == ERROR_FILE_NOT_FOUND ||
                         started.error == ERROR_PATH_NOT_FOUND ||
                         started.error == ERROR_BAD_PATHNAME;
    return start_failure(kStartLead, missing
                                         ? "program not found"
                                         : os::system_error_text(static_cast<int>(started.error)));
  }
  Handle process(started.info.hProcess);
  Handle thread(started.info.hThread);

  // The watcher gets a handle that can do nothing but wait for the client.
  HANDLE for_watcher = nullptr;
  DWORD watcher_error = 0;
  if (!::DuplicateHandle(::GetCurrentProcess(), process.get(), ::GetCurrentProcess(), &for_watcher,
                         SYNCHRONIZE, FALSE, 0)) {
    watcher_error = ::GetLastError();
  } else {
    Handle kept(for_watcher);
    os::WindowsSpawn watcher;
    watcher.program = programs_.watcher;
    watcher.arguments = {std::to_wstring(::HandleToLong(for_watcher)), target};
    watcher.std_input = watcher.std_output = watcher.std_error = nul.get();
    watcher.inherit.push_back(for_watcher);
    watcher.outlive = true;
    const os::WindowsChild watching = os::spawn_windows_process(watcher);
    if (watching.info.hProcess == nullptr) {
      watcher_error = watching.error == 0 ? ERROR_FILE_NOT_FOUND : watching.error;
    } else {
      ::CloseHandle(watching.info.hThread);
      ::CloseHandle(watching.info.hProcess);
    }
  }
  if (watcher_error != 0) {
    // Nothing would delete the credential should this program end first.
    ::TerminateProcess(process.get(), 1);
    delete_credential(target);
    return start_failure(kStartLead, os::system_error_text(static_cast<int>(watcher_error)));
  }

  ::ResumeThread(thread.get());
  HANDLE kept_process = nullptr;
  ::DuplicateHandle(::GetCurrentProcess(), process.get(), ::GetCurrentProcess(), &kept_process,
                    SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, 0);
  return {std::make_unique<MstscProcess>(kept_process, target), std::nullopt};
}

std::unique_ptr<RdpClient> make_platform_rdp_client() {
  return std::make_unique<MstscClient>();
}

}  // namespace qel::rdp
