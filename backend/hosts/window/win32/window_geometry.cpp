// The Win32 window's first frame and minimum size at its DPI.
#include "hosts/window/win32/window_geometry.hpp"

#include "hosts/window/app_identity.hpp"

namespace qel::window {

namespace {

SIZE outer_size(HWND window, DWORD style, int inner_width, int inner_height) {
  const int dpi = static_cast<int>(::GetDpiForWindow(window));
  RECT frame{0, 0, ::MulDiv(inner_width, dpi, 96), ::MulDiv(inner_height, dpi, 96)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, 0, static_cast<UINT>(dpi));
  return {frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace

RECT initial_window_frame(HWND window, DWORD style) {
  const SIZE size = outer_size(window, style, kWindowWidth, kWindowHeight);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor);
  const RECT& area = monitor.rcWork;
  const LONG left = area.left + ((area.right - area.left) - size.cx) / 2;
  const LONG top = area.top + ((area.bottom - area.top) - size.cy) / 2;
  return {left, top, left + size.cx, top + size.cy};
}

POINT minimum_window_frame(HWND window, DWORD style) {
  const SIZE size = outer_size(window, style, kWindowMinWidth, kWindowMinHeight);
  return {size.cx, size.cy};
}

}  // namespace qel::window
