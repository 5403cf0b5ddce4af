// qel.exe on a machine without the WebView2 runtime, or with only an old one:
// it says so in a message box and on standard error, waits for the user's OK,
// and exits with the start-failure status, without crashing. The box is found
// and answered as a user would: the top-level dialog titled "QEL" of that
// process, its text read, its OK pressed.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "common/os/windows_process.hpp"
#include "common/uuid.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/runtime_version.hpp"
#include "hosts/window/win32/webview2_runtime.hpp"
#include "system_texts.hpp"
#include "windows_path.hpp"

namespace qel::window {
namespace {

namespace fs = std::filesystem;

fs::path native_path(const char* path) {
  return os::widen(wine::windows_path(path));
}
using namespace std::chrono_literals;

bool registered(HKEY root) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kRuntimeClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return false;
  ::RegCloseKey(key);
  return true;
}

bool under_wine() {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine shows windows only through a display driver; without a display it has
// none and every window (the message box too) fails to open. Its null driver
// keeps windows as real windows that draw nowhere: chosen for the time of the
// test, the earlier choice put back afterwards.
class WineNullDisplay {
 public:
  WineNullDisplay() {
    if (!under_wine()) return;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\Drivers", 0, nullptr, 0,
                          KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    wchar_t before[256];
    DWORD size = sizeof before;
    if (::RegGetValueW(key_, nullptr, L"Graphics", RRF_RT_REG_SZ, nullptr, before, &size) ==
        ERROR_SUCCESS)
      before_ = before;
    const wchar_t null_driver[] = L"null";
    ::RegSetValueExW(key_, L"Graphics", 0, REG_SZ, reinterpret_cast<const BYTE*>(null_driver),
                     sizeof null_driver);
  }
  ~WineNullDisplay() {
    if (key_ == nullptr) return;
    if (before_)
      ::RegSetValueExW(key_, L"Graphics", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(before_->c_str()),
                       static_cast<DWORD>((before_->size() + 1) * sizeof(wchar_t)));
    else
      ::RegDeleteValueW(key_, L"Graphics");
    ::RegCloseKey(key_);
  }
  WineNullDisplay(const WineNullDisplay&) = delete;
  WineNullDisplay& operator=(const WineNullDisplay&) = delete;

 private:
  HKEY key_ = nullptr;
  std::optional<std::wstring> before_;
};

struct Search {
  DWORD process;
  HWND found = nullptr;
};

BOOL CALLBACK match_box(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD process = 0;
  ::GetWindowThreadProcessId(window, &process);
  wchar_t title[64] = {};
  wchar_t type[64] = {};
  ::GetWindowTextW(window, title, 64);
  ::GetClassNameW(window, type, 64);
  if (process == search->process && std::wstring(title) == L"QEL" &&
      std::wstring(type) == L"#32770") {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A control's text, asked of the process that owns it.
std::wstring text_of(HWND control) {
  DWORD_PTR length = 0;
  if (!::SendMessageTimeoutW(control, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 10000, &length))
    return L"(no answer)";
  std::wstring text(length + 1, L'\0');
  DWORD_PTR copied = 0;
  ::SendMessageTimeoutW(control, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()),
                        SMTO_ABORTIFHUNG, 10000, &copied);
  text.resize(copied);
  return text;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Starts qel.exe, answers its box, and checks what it said.
void expect_notice_and_start_failure(const std::string& notice) {
  const fs::path program = native_path(QEL_WINDOW_PROGRAM);
  ASSERT_FALSE(fs::exists(program.parent_path() / L"WebView2Loader.dll"));
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const fs::path scratch = fs::path(temp) / os::widen("qel-no-runtime-" + new_uuid_v4());
  fs::create_directories(scratch);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inheritable, OPEN_EXISTING, 0, nullptr);
  HANDLE out = ::CreateFileW((scratch / L"stdout.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  HANDLE err = ::CreateFileW((scratch / L"stderr.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                             &inheritable, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(nothing, INVALID_HANDLE_VALUE);
  ASSERT_NE(out, INVALID_HANDLE_VALUE);
  ASSERT_NE(err, INVALID_HANDLE_VALUE);

  // qel.exe runs on a desktop of its own: nothing else's windows there, and
  // its box shows on no one's screen.
  const std::wstring desktop_name = os::widen("qel-no-runtime-" + new_uuid_v4());
  HDESK desktop = ::CreateDesktopW(desktop_name.c_str(), nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  ASSERT_NE(desktop, nullptr) << "CreateDesktopW: " << ::GetLastError();
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = const_cast<wchar_t*>(desktop_name.c_str());
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nothing;
  startup.hStdOutput = out;
  startup.hStdError = err;
  std::wstring command_line = os::quote_windows_argument(program.wstring());
  PROCESS_INFORMATION child{};
  const auto started = std::chrono::steady_clock::now();
  const bool created = ::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr,
                                        TRUE, 0, nullptr, nullptr, &startup, &child);
  const DWORD create_error = ::GetLastError();
  ::CloseHandle(nothing);
  ::CloseHandle(out);
  ::CloseHandle(err);
  ASSERT_TRUE(created) << "CreateProcessW: " << create_error;
  HANDLE process = child.hProcess;
  ::CloseHandle(child.hThread);

  // The box, looked for (and answered) from a thread on that desktop, for as
  // long as a loaded machine may need to show it.
  struct Seen {
    bool found = false;
    std::wstring text;
    bool ok_button = false;
    bool cancel_button = false;
    bool waited_for_ok = false;
    std::chrono::steady_clock::time_point shown, pressed;
  } seen;
  std::thread user([&] {
    if (!::SetThreadDesktop(desktop)) return;
    Search search{child.dwProcessId};
    while (search.found == nullptr && std::chrono::steady_clock::now() - started < 60s &&
           ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
      ::EnumDesktopWindows(desktop, match_box, reinterpret_cast<LPARAM>(&search));
      if (search.found == nullptr) std::this_thread::sleep_for(50ms);
    }
    if (search.found == nullptr) return;
    seen.found = true;
    seen.shown = std::chrono::steady_clock::now();
    // The box's text (the static control Windows gives id 0xFFFF) and its one button.
    seen.text = text_of(::GetDlgItem(search.found, 0xFFFF));
    HWND ok = ::GetDlgItem(search.found, IDOK);
    seen.ok_button = ok != nullptr;
    seen.cancel_button = ::GetDlgItem(search.found, IDCANCEL) != nullptr;
    // The program waits for the user.
    seen.waited_for_ok = ::WaitForSingleObject(process, 500) == WAIT_TIMEOUT;
    seen.pressed = std::chrono::steady_clock::now();
    ::PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(ok));
  });
  user.join();

  const DWORD waited = ::WaitForSingleObject(process, 60000);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(process, 1);
  const auto ended = std::chrono::steady_clock::now();
  DWORD status = 0;
  ::GetExitCodeProcess(process, &status);
  ::CloseHandle(process);
  ::CloseDesktop(desktop);
  const std::string errors = read_file(scratch / L"stderr.txt");

  ASSERT_TRUE(seen.found) << "no message box; qel.exe ended with " << status
                          << "; its error output: " << errors;
  EXPECT_EQ(os::narrow(seen.text), notice);
  EXPECT_TRUE(seen.ok_button);
  EXPECT_FALSE(seen.cancel_button);
  EXPECT_TRUE(seen.waited_for_ok);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "qel.exe did not end after OK";
  EXPECT_EQ(status, static_cast<DWORD>(kStartFailureStatus));

  const std::string expected_line =
      std::string(qel::test::texts::kStartFailure) + ": " + notice + "\n";
  EXPECT_NE(errors.find(expected_line), std::string::npos) << errors;
  std::printf("box shown after %lld ms, program ended %lld ms after OK\n",
              static_cast<long long>((seen.shown - started) / 1ms),
              static_cast<long long>((ended - seen.pressed) / 1ms));
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
}

TEST(WindowWithoutRuntime, TellsTheUserWaitsForOkAndExitsWithTheStartFailureStatus) {
  ASSERT_FALSE(registered(HKEY_LOCAL_MACHINE)) << "this Wine prefix has a WebView2 runtime";
  // (An entry a failed run of this test left behind.)
  ::RegDeleteKeyExW(HKEY_CURRENT_USER, kRuntimeClientStateKey, KEY_WOW64_32KEY, 0);
  WineNullDisplay display;
  {
    SCOPED_TRACE("no runtime");
    expect_notice_and_start_failure(runtime_missing_notice());
  }
  {
    // An old runtime's entry: refused on its version alone.
    SCOPED_TRACE("too old");
    const std::wstring folder =
        L"C:\\Program Files (x86)\\Microsoft\\EdgeWebView\\Application\\90.0.818.66";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRuntimeClientStateKey, 0, nullptr, 0,
                                KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ::RegSetValueExW(key, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
    ::RegCloseKey(key);
    expect_notice_and_start_failure(runtime_too_old_notice(RuntimeVersion{{90, 0, 818, 66}}));
    ::RegDeleteKeyExW(HKEY_CURRENT_USER, kRuntimeClientStateKey, KEY_WOW64_32KEY, 0);
  }
}

}  // namespace
}  // namespace qel::window
