// Windows: the thread's description, as debuggers and Process Explorer show it.
// SetThreadDescription came with Windows 10 1607 (and mingw-w64's headers do
// not declare it yet): looked up at run time, and skipped where it is missing.
#include <windows.h>

#include "ssh/thread_name.hpp"

namespace qel::ssh {

void name_this_thread(const char* name) noexcept {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description == nullptr) return;
  wchar_t wide[16] = {};
  // The names given here are ASCII.
  for (int i = 0; i < 15 && name[i] != '\0'; ++i) wide[i] = static_cast<unsigned char>(name[i]);
  (void)set_description(::GetCurrentThread(), wide);
}

}  // namespace qel::ssh
