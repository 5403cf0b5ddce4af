// Looks at qel.exe's main window from outside, as the system and the user
// would, for window_test.sh:
//   window_probe <window class> client          prints the inner size "W H"
//   window_probe <window class> shrink          asks for a 300 x 300 window,
//                                               prints the inner size it got
//   window_probe <window class> close           asks the window to close
// Exits 2 when no such window exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  HWND window = ::FindWindowW(argv[1], nullptr);
  if (window == nullptr) return 2;
  const wchar_t* command = argv[2];
  RECT client{};
  if (std::wcscmp(command, L"shrink") == 0) {
    // The window's own limits apply to any resize, not only to the mouse's.
    ::SetWindowPos(window, nullptr, 0, 0, 300, 300, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    command = L"client";
  }
  if (std::wcscmp(command, L"client") == 0) {
    ::GetClientRect(window, &client);
    std::printf("%ld %ld\n", client.right - client.left, client.bottom - client.top);
    return 0;
  }
  if (std::wcscmp(command, L"close") == 0) return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
