// The Win32 window's thread as a UiThread: a queue woken by a window message.
#include "hosts/window/win32/ui_thread.hpp"

#include <utility>

namespace qel::window {

void Win32UiThread::attach(HWND window) {
  std::lock_guard lock(mutex_);
  window_ = window;
}

void Win32UiThread::detach() {
  std::deque<std::function<void()>> dropped;  // released outside the lock
  std::lock_guard lock(mutex_);
  window_ = nullptr;
  dropped.swap(tasks_);
}

void Win32UiThread::post(std::function<void()> task) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (window_ == nullptr) return;
    // One wake-up for a queue that was empty; the window then runs it all.
    const bool wake = tasks_.empty();
    tasks_.push_back(std::move(task));
    if (wake) ::PostMessageW(window_, kRunPostedWork, 0, 0);
  } catch (...) {
    // out of memory: dropped, as late work is
  }
}

void Win32UiThread::run_posted() {
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(mutex_);
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace qel::window
