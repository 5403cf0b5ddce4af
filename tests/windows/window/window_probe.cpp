// Looks at qel.exe's main window from outside, as the system and the user
// would, for window_test.sh:
//   window_probe <window class> client          prints the inner size "W H"
//   window_probe <window class> shrink          asks for a 300 x 300 window,
//                                               prints the inner size it got
//   window_probe <window class> frame           prints the outer frame and
//                                               its monitor's work area
//                                               "L T R B  L T R B"
//   window_probe <window class> close           asks the window to close
//   window_probe <window class> minimize        minimises it
//   window_probe <window class> foreground      exits 0 when it is the
//                                               foreground window and not
//                                               minimised, else prints what is
//   window_probe <window class> dpi-changed <dpi> <left> <top> <width> <height>
//                                               tells it, as Windows does when
//                                               it moves to a monitor of
//                                               another DPI, and prints the
//                                               frame it then has "L T W H"
//   window_probe <window class> access          prints "open" when another
//                                               program of the user may read
//                                               its memory and take its
//                                               handles, else "closed"
//   window_probe - cover                        shows a window of its own in
//                                               the foreground, prints
//                                               "covered" and stays a minute
// Exits 2 when no such window exists.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int cover() {
  WNDCLASSW klass{};
  klass.lpfnWndProc = ::DefWindowProcW;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = L"qel-test-cover";
  ::RegisterClassW(&klass);
  HWND window = ::CreateWindowExW(0, klass.lpszClassName, L"cover", WS_OVERLAPPEDWINDOW, 10, 10,
                                  400, 300, nullptr, nullptr, klass.hInstance, nullptr);
  if (window == nullptr) return 1;
  ::ShowWindow(window, SW_SHOWNORMAL);
  ::SetForegroundWindow(window);
  std::printf("covered\n");
  std::fflush(stdout);
  const ULONGLONG until = ::GetTickCount64() + 60000;
  MSG message;
  while (::GetTickCount64() < until) {
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&message);
    ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
  return 0;
}

void print_title(HWND window) {
  wchar_t title[128] = L"(none)";
  if (window != nullptr) ::GetWindowTextW(window, title, 128);
  std::printf("foreground: %ls\n", title);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[2], L"cover") == 0) return cover();
  if (argc < 3) return 2;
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
  if (std::wcscmp(command, L"frame") == 0) {
    // The outer frame, then the work area of its monitor.
    RECT frame{};
    ::GetWindowRect(window, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
    const RECT& area = monitor.rcWork;
    std::printf("%ld %ld %ld %ld %ld %ld %ld %ld\n", frame.left, frame.top, frame.right,
                frame.bottom, area.left, area.top, area.right, area.bottom);
    return 0;
  }
  if (std::wcscmp(command, L"close") == 0) return ::PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 1;
  if (std::wcscmp(command, L"minimize") == 0) return ::ShowWindow(window, SW_MINIMIZE) ? 0 : 0;
  if (std::wcscmp(command, L"foreground") == 0) {
    HWND front = ::GetForegroundWindow();
    if (front == window && !::IsIconic(window)) return 0;
    print_title(front);
    if (::IsIconic(window)) std::printf("QEL is minimised\n");
    return 1;
  }
  if (std::wcscmp(command, L"access") == 0) {
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    HANDLE process = ::OpenProcess(PROCESS_VM_READ | PROCESS_DUP_HANDLE, FALSE, pid);
    std::printf("%s\n", process != nullptr ? "open" : "closed");
    if (process != nullptr) ::CloseHandle(process);
    return 0;
  }
  if (std::wcscmp(command, L"dpi-changed") == 0 && argc == 8) {
    const int dpi = static_cast<int>(std::wcstol(argv[3], nullptr, 10));
    const long left = std::wcstol(argv[4], nullptr, 10), top = std::wcstol(argv[5], nullptr, 10);
    RECT suggested{left, top, left + std::wcstol(argv[6], nullptr, 10),
                   top + std::wcstol(argv[7], nullptr, 10)};
    // The system passes the suggested frame by pointer, and no system copies
    // this message's pointer across processes: the frame is put into the
    // window's own process (which keeps the system's access list).
    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    HANDLE process = ::OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    void* remote = process == nullptr ? nullptr
                                      : ::VirtualAllocEx(process, nullptr, sizeof suggested,
                                                         MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (remote == nullptr ||
        !::WriteProcessMemory(process, remote, &suggested, sizeof suggested, nullptr)) {
      std::printf("cannot reach the window's process (error %lu)\n", ::GetLastError());
      return 1;
    }
    const bool delivered =
        ::SendMessageTimeoutW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                              reinterpret_cast<LPARAM>(remote), SMTO_ABORTIFHUNG, 10000, nullptr);
    ::VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    ::CloseHandle(process);
    if (!delivered) {
      std::printf("not delivered (error %lu)\n", ::GetLastError());
      return 1;
    }
    RECT frame{};
    ::GetWindowRect(window, &frame);
    std::printf("%ld %ld %ld %ld\n", frame.left, frame.top, frame.right - frame.left,
                frame.bottom - frame.top);
    return 0;
  }
  return 2;
}
