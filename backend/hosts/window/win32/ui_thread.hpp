// The Win32 window's thread as a UiThread.
#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "hosts/window/web_view.hpp"

namespace qel::window {

// The window's thread as a UiThread: work posted from any thread waits in a
// queue and the window is woken with kRunPostedWork, on which it calls
// run_posted(). Once detached (the window is gone) work is dropped.
class Win32UiThread final : public UiThread {
 public:
  static constexpr UINT kRunPostedWork = WM_APP + 1;

  void attach(HWND window);
  void detach();
  void post(std::function<void()> task) noexcept override;
  void run_posted();

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace qel::window
