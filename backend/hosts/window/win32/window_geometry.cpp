// The Win32 window's first frame and minimum size at its DPI.
#include "hosts/window/win32/window_geometry.hpp"

#include "hosts/window/app_identity.hpp"
#include "hosts/window/window_frame.hpp"

namespace qel::window {

namespace {

// Scales the logical inner size to the window's DPI, where 96 is 100%, and then adds the frame and
// title bar for `style` without a menu; at 144 DPI an inner width of 1120 becomes MulDiv(1120,
// 144, 96) = 1680 before the frame is added.
FrameSize outer_size(HWND window, DWORD style, int inner_width, int inner_height) {
  const int dpi = static_cast<int>(::GetDpiForWindow(window));
  RECT frame{0, 0, ::MulDiv(inner_width, dpi, 96), ::MulDiv(inner_height, dpi, 96)};
  ::AdjustWindowRectExForDpi(&frame, style, FALSE, 0, static_cast<UINT>(dpi));
  return {frame.right - frame.left, frame.bottom - frame.top};
}

// The nearest monitor's work area, which leaves out the taskbar, so the first frame is centred and
// clipped within what is actually visible.
FrameRect work_area(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  ::GetMonitorInfoW(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor);
  const RECT& area = monitor.rcWork;
  return {area.left, area.top, area.right, area.bottom};
}

}  // namespace

// Both outer sizes are taken at the same DPI, so the wanted frame and its minimum agree.
RECT initial_window_frame(HWND window, DWORD style) {
  const FrameRect frame =
      fit_first_frame(work_area(window), outer_size(window, style, kWindowWidth, kWindowHeight),
                      outer_size(window, style, kWindowMinWidth, kWindowMinHeight));
  return {frame.left, frame.top, frame.right, frame.bottom};
}

// The handler for WM_GETMINMAXINFO asks for this each time, so the limit follows the monitor the
// window is now on.
POINT minimum_window_frame(HWND window, DWORD style) {
  const FrameSize size = fit_minimum_frame(
      work_area(window), outer_size(window, style, kWindowMinWidth, kWindowMinHeight));
  return {size.width, size.height};
}

}  // namespace qel::window
