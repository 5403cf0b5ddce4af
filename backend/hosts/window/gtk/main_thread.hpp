// The GTK main thread: whether the UI is alive, and running work on it.
#pragma once

#include <functional>

namespace qel::window {

// True from start-up until the window is gone. Once false, late work from
// session threads and task replies is dropped instead of touching a torn-down UI.
bool ui_alive() noexcept;
void end_ui() noexcept;

// Runs task on the GTK main thread: at once when called there, otherwise from the
// main loop. Dropped when the UI has ended by then.
void run_on_main(std::function<void()> task) noexcept;

}  // namespace qel::window
