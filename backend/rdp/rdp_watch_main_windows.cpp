// qel-rdp-watch.exe: started beside each Remote Desktop client for which QEL
// wrote a "TERMSRV/" credential, so that the credential never outlives the
// client, also when QEL itself ends first (closed, crashed, killed). While QEL
// runs, QEL deletes the credential when its last client to that address ends,
// and the watcher only counts its client's end and goes; once QEL has gone,
// the watcher whose client is the last of QEL's to that address deletes it.
// It reads nothing secret and shows no window.
//
//   qel-rdp-watch <client> <client's first thread> <QEL> <done> <gate> <count>
//                 TERMSRV/<address>
// The first six are handles it inherits, as numbers: the client (wait,
// terminate), its first thread (suspend and resume), QEL (wait), an event QEL
// sets once it has dealt with the client's end, a mutex, and a semaphore
// shared by the watchers of all QEL's clients to that address, holding one
// unit per client whose end its watcher has not yet seen.
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "common/os/process_hardening.hpp"
#include "rdp/termsrv_credential_windows.hpp"

namespace {

constexpr int kHandleCount = 6;

bool parse_handle(const wchar_t* text, HANDLE* handle) {
  wchar_t* end = nullptr;
  const long value = std::wcstol(text, &end, 10);
  if (end == text || *end != L'\0' || value <= 0) return false;
  *handle = ::LongToHandle(value);
  return true;
}

class Gate {
 public:
  explicit Gate(HANDLE mutex) : mutex_(mutex) {
    // Abandoned (a watcher ended inside): still ours now, and the count it
    // guards is whole, since every change of it is a single call.
    (void)::WaitForSingleObject(mutex_, INFINITE);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;
  ~Gate() { ::ReleaseMutex(mutex_); }

 private:
  HANDLE mutex_;
};

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Nothing secret here, but what it holds (a handle that can end the user's
  // client) is not for other programs to take.
  (void)qel::os::protect_process_memory(false);
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count != kHandleCount + 2) return 2;
  HANDLE h[kHandleCount] = {};
  for (int i = 0; i < kHandleCount; ++i)
    if (!parse_handle(args[i + 1], &h[i])) return 2;
  const HANDLE client = h[0], thread = h[1], qel = h[2], done = h[3], gate = h[4], units = h[5];
  const std::wstring target = args[kHandleCount + 1];
  if (target.rfind(L"TERMSRV/", 0) != 0) return 2;

  const HANDLE client_or_qel[] = {client, qel};
  if (::WaitForMultipleObjects(2, client_or_qel, FALSE, INFINITE) == WAIT_OBJECT_0 + 1 &&
      ::WaitForSingleObject(client, 0) == WAIT_TIMEOUT) {
    // QEL ended first. Ended between starting the client and letting it run,
    // it left a client the user never saw: that one is ended here.
    const DWORD suspended = ::SuspendThread(thread);
    if (suspended != static_cast<DWORD>(-1)) {
      if (suspended > 0)
        ::TerminateProcess(client, 1);
      else
        ::ResumeThread(thread);
    }
  }
  // A failed wait counts as the end, as in QEL's own follower.
  (void)::WaitForSingleObject(client, INFINITE);
  {
    Gate held(gate);
    (void)::WaitForSingleObject(units, 0);  // this client's unit
  }
  // QEL, while it runs, deletes the credential after its last client to the
  // address and then says so; should it end before that, it is done here.
  const HANDLE done_or_qel[] = {done, qel};
  if (::WaitForMultipleObjects(2, done_or_qel, FALSE, INFINITE) == WAIT_OBJECT_0) return 0;
  Gate held(gate);
  if (::WaitForSingleObject(units, 0) == WAIT_OBJECT_0) {
    ::ReleaseSemaphore(units, 1, nullptr);  // another client of QEL's still runs
    return 0;
  }
  qel::rdp::delete_termsrv_if_ours(target);
  return 0;
}
