// qel-rdp-watch.exe: started beside each Remote Desktop client with a handle to
// it (inherited, able only to wait) and the credential's target name. Waits for
// the client to end, then deletes the "TERMSRV/" credential, so that it never
// outlives the client even when QEL itself has ended first. It reads nothing
// secret and shows no window.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <shellapi.h>
#include <wincred.h>

#include <cwchar>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (args == nullptr || count != 3) return 2;
  wchar_t* end = nullptr;
  const long value = std::wcstol(args[1], &end, 10);
  if (end == args[1] || *end != L'\0' || std::wcsncmp(args[2], L"TERMSRV/", 8) != 0) return 2;
  // A failed wait counts as the end, as in QEL's own follower.
  (void)::WaitForSingleObject(::LongToHandle(value), INFINITE);
  (void)::CredDeleteW(args[2], CRED_TYPE_DOMAIN_PASSWORD, 0);
  return 0;
}
