#include "rdp/mstsc_client_windows.hpp"

#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <climits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "common/os/system_error.hpp"
#include "common/os/windows_process.hpp"
#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"
#include "rdp/rdp_rules.hpp"
#include "rdp/termsrv_credential_windows.hpp"

namespace qel::rdp {

namespace {

constexpr const char* kCredentialLead = "无法向 Windows 远程桌面提供凭据：";
constexpr const char* kStartLead = "无法启动 Windows 远程桌面：";
constexpr const char* kEndedMessage = "Windows 远程桌面已关闭。";

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  ~Handle() { close(); }
  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }

 private:
  void close() {
    if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    h_ = nullptr;
  }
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
  credential.Persist = CRED_PERSIST_SESSION;  // what marks it as ours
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

Handle duplicate(HANDLE source, DWORD access) {
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &copy, access, FALSE,
                         0))
    return Handle();
  return Handle(copy);
}

// Our credential of one target, shared by this program's clients to that
// address that run at the same time: written for each start, deleted when the
// last of them ends. The gate and the count go to each client's watcher, for
// the case that this program ends before its clients: the count holds one unit
// per client whose watcher has not yet seen it end, and the watcher that takes
// the last unit (under the gate) deletes the credential.
struct SharedCredential {
  int clients = 0;
  Handle gate;   // mutex
  Handle count;  // semaphore
};

std::mutex shared_mutex;
std::map<std::wstring, SharedCredential>& shared_credentials() {
  static auto* table = new std::map<std::wstring, SharedCredential>();  // outlives every thread
  return *table;
}

// One client fewer for the target (shared_mutex held): the last one deletes
// our credential. A credential the user's client saved over ours stays.
void release_client(const std::wstring& target) {
  auto& table = shared_credentials();
  const auto entry = table.find(target);
  if (entry == table.end()) return;
  if (--entry->second.clients > 0) return;
  delete_termsrv_if_ours(target);
  table.erase(entry);
}

class MstscProcess final : public RdpProcess {
 public:
  // `target` empty: no credential of ours (the client uses the user's own).
  MstscProcess(Handle process, std::wstring target, Handle done)
      : process_(std::move(process)), target_(std::move(target)), done_(std::move(done)) {}

  void follow(const std::function<void(RdpStatus)>& report) override {
    // A failed wait is taken as the end: the credential must not outlive the
    // client, and an early delete costs only a fresh start.
    (void)::WaitForSingleObject(process_.get(), INFINITE);
    if (!target_.empty()) {
      std::lock_guard lock(shared_mutex);
      release_client(target_);
    }
    // Only now may the watcher go: had this program ended before the delete,
    // the watcher does it.
    if (done_) ::SetEvent(done_.get());
    report({RdpStatus::Kind::ended, kEndedMessage});
  }

 private:
  Handle process_;
  std::wstring target_;
  Handle done_;
};

RdpStart start_failure(const char* lead, std::string text) {
  return {nullptr, RdpStartFailure{std::move(text), lead}};
}

RdpStart spawn_failure(DWORD error) {
  const bool missing =
      error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_PATHNAME;
  return start_failure(
      kStartLead, missing ? "program not found" : os::system_error_text(static_cast<int>(error)));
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
  Handle nul(null_device());
  os::WindowsSpawn client;
  client.program = programs_.client;
  client.arguments.push_back(L"/v:" + os::widen(address));
  if (login.fullscreen) client.arguments.push_back(L"/f");
  client.std_input = client.std_output = client.std_error = nul.get();
  client.outlive = true;

  std::lock_guard lock(shared_mutex);
  if (termsrv_owner(target) == TermsrvOwner::user) {
    // The user's own saved credential for this address: it is neither
    // replaced nor deleted (it could not be put back: Windows lets no program
    // read its password), and the client uses it, asking by itself should it
    // no longer work.
    login.password.wipe_now();
    const os::WindowsChild started = os::spawn_windows_process(client);
    if (started.info.hProcess == nullptr) return spawn_failure(started.error);
    ::CloseHandle(started.info.hThread);
    return {std::make_unique<MstscProcess>(Handle(started.info.hProcess), std::wstring(), Handle()),
            std::nullopt};
  }

  auto& table = shared_credentials();
  const bool first = table.find(target) == table.end();
  SharedCredential& entry = table[target];
  if (first) {
    entry.gate = Handle(::CreateMutexW(nullptr, FALSE, nullptr));
    entry.count = Handle(::CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr));
    if (!entry.gate || !entry.count) {
      const DWORD error = ::GetLastError();
      table.erase(target);
      return start_failure(kStartLead, os::system_error_text(static_cast<int>(error)));
    }
  }
  ++entry.clients;
  // This client's unit, taken by its watcher when it sees the client end.
  ::ReleaseSemaphore(entry.count.get(), 1, nullptr);
  bool unit_given = false;
  auto give_up = [&](Handle* process, const char* lead, std::string text) {
    if (process != nullptr) ::TerminateProcess(process->get(), 1);
    if (!unit_given) (void)::WaitForSingleObject(entry.count.get(), 0);
    release_client(target);
    return start_failure(lead, std::move(text));
  };

  // The client waits, suspended, until its watcher runs and the credential is
  // written: ended before that, this program leaves neither a credential nor
  // a client that was never let run (the watcher ends that one).
  client.suspended = true;
  const os::WindowsChild started = os::spawn_windows_process(client);
  if (started.info.hProcess == nullptr) {
    const RdpStart failed = spawn_failure(started.error);
    return give_up(nullptr, kStartLead, failed.failure->text);
  }
  Handle process(started.info.hProcess);
  Handle thread(started.info.hThread);

  // The watcher's handles: the client (wait, and end it should this program
  // end before letting it run), its first thread (to see whether it was), this
  // program (wait), "done" (this program has dealt with the client's end), and
  // the target's gate and count.
  Handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Handle client_for_watcher = duplicate(process.get(), SYNCHRONIZE | PROCESS_TERMINATE);
  Handle thread_for_watcher = duplicate(thread.get(), THREAD_SUSPEND_RESUME);
  Handle self_for_watcher = duplicate(::GetCurrentProcess(), SYNCHRONIZE);
  Handle done_for_watcher = done ? duplicate(done.get(), SYNCHRONIZE) : Handle();
  DWORD watcher_error = 0;
  if (!client_for_watcher || !thread_for_watcher || !self_for_watcher || !done_for_watcher) {
    watcher_error = ::GetLastError();
  } else {
    os::WindowsSpawn watcher;
    watcher.program = programs_.watcher;
    for (HANDLE h : {client_for_watcher.get(), thread_for_watcher.get(), self_for_watcher.get(),
                     done_for_watcher.get(), entry.gate.get(), entry.count.get()}) {
      watcher.arguments.push_back(std::to_wstring(::HandleToLong(h)));
      watcher.inherit.push_back(h);
    }
    watcher.arguments.push_back(target);
    watcher.std_input = watcher.std_output = watcher.std_error = nul.get();
    watcher.outlive = true;
    const os::WindowsChild watching = os::spawn_windows_process(watcher);
    if (watching.info.hProcess == nullptr) {
      watcher_error = watching.error == 0 ? ERROR_FILE_NOT_FOUND : watching.error;
    } else {
      unit_given = true;
      ::CloseHandle(watching.info.hThread);
      ::CloseHandle(watching.info.hProcess);
    }
  }
  if (watcher_error != 0) {
    // Nothing would delete the credential should this program end first.
    return give_up(&process, kStartLead, os::system_error_text(static_cast<int>(watcher_error)));
  }

  const DWORD written = write_credential(target, login.user, login.password);
  login.password.wipe_now();
  if (written != 0) {
    // The watcher sees the client end and goes once told so.
    RdpStart failed = give_up(&process, kCredentialLead, os::system_error_text(written));
    ::SetEvent(done.get());
    return failed;
  }

  ::ResumeThread(thread.get());
  return {std::make_unique<MstscProcess>(
              duplicate(process.get(), SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION), target,
              std::move(done)),
          std::nullopt};
}

std::unique_ptr<RdpClient> make_platform_rdp_client() {
  return std::make_unique<MstscClient>();
}

}  // namespace qel::rdp
