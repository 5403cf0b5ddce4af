// One QEL per user on Windows.
#pragma once

#include <windows.h>

namespace qel::window {

// One QEL per user: two pages on one profile would each write the whole server
// list from their own view and drop the other's records.
//
// The instance that holds the name (a mutex in the user's session) runs; a
// later start finds that instance's main window (by its class), lets it take
// the foreground, asks it to come forward and ends. The mutex is held until
// the window is gone (release()): the process may then wait a few seconds for
// the engine to write the page's storage, and a start meanwhile opens a
// window of its own instead of looking for one that no longer exists.
class SingleInstance {
 public:
  // The main window's class name, by which a later start finds it.
  static const wchar_t* window_class();
  // The message a later start posts to the main window: restore and come forward.
  static UINT bring_forward_message();

  // True: this process is the one instance. False: another runs, and has been
  // asked to come forward (if its window could be found within a few seconds).
  static bool claim();
  // Lets a later start be the instance. Called once the window is gone.
  static void release();
};

}  // namespace qel::window
