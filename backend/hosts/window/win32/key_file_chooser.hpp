#pragma once

#include <windows.h>

#include "app/key_file_chooser.hpp"

namespace qel::window {

// The key file dialog on Windows: the system's file open dialog
// (IFileOpenDialog), owned by the program's window, on the window's thread.
// The dialog is modal and runs its own message loop, so it is not opened from
// inside the web view's message handler that delivered the request: choose()
// sets a zero-delay timer of the thread and returns, and the dialog opens when
// the window's message loop runs the timer. One chooser per program.
class Win32KeyFileChooser final : public KeyFileChooser {
 public:
  Win32KeyFileChooser() = default;
  ~Win32KeyFileChooser() override;
  Win32KeyFileChooser(const Win32KeyFileChooser&) = delete;
  Win32KeyFileChooser& operator=(const Win32KeyFileChooser&) = delete;

  void choose(Chosen chosen) override;

 private:
  static void CALLBACK on_timer(HWND, UINT, UINT_PTR timer, DWORD);
  void show();

  UINT_PTR timer_ = 0;
  bool open_ = false;
  Chosen chosen_;
};

}  // namespace qel::window
