// One QEL per user on Windows: the session mutex and bringing the first window forward.
#include "hosts/window/win32/single_instance.hpp"

#include <string>
#include <utility>

#include "common/build_info.hpp"

namespace qel::window {

namespace {

std::wstring named(std::wstring_view suffix) {
  const std::string_view id = kApplicationId;
  return std::wstring(id.begin(), id.end()) + std::wstring(suffix);
}

// The claim, held from claim() until release().
HANDLE held_claim = nullptr;

}  // namespace

const wchar_t* SingleInstance::window_class() {
  static const std::wstring name = named(L".main");
  return name.c_str();
}

UINT SingleInstance::bring_forward_message() {
  static const UINT message = ::RegisterWindowMessageW(named(L".bring-forward").c_str());
  return message;
}

bool SingleInstance::claim() {
  // "Local\": the user's logon session. Kept open until release(); the
  // system frees it when the process ends, however it ends.
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (L"Local\\" + named(L".instance")).c_str());
  if (mutex == nullptr) return true;  // nothing to coordinate with: run
  if (::GetLastError() != ERROR_ALREADY_EXISTS) {
    held_claim = mutex;
    return true;
  }
  ::CloseHandle(mutex);
  // The first instance may still be creating its window.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (HWND window = ::FindWindowW(window_class(), nullptr)) {
      DWORD owner = 0;
      ::GetWindowThreadProcessId(window, &owner);
      // This process was just started by the user and may hand the foreground on.
      ::AllowSetForegroundWindow(owner);
      ::PostMessageW(window, bring_forward_message(), 0, 0);
      break;
    }
    ::Sleep(100);
  }
  return false;
}

void SingleInstance::release() {
  if (held_claim != nullptr) ::CloseHandle(std::exchange(held_claim, nullptr));
}

}  // namespace qel::window
