// What the end of the web view's creation means: a view to show, a normal close, or a failure.
#pragma once

#include <cstdint>

namespace qel::window {

// The engine's abort code (E_ABORT, as its 32 bits): the view's creation ends
// so when the window it was made for has been closed meanwhile.
inline constexpr std::uint32_t kCreationAborted = 0x80004004u;

enum class ViewCreation {
  show,    // the view is there: configure and show it
  closed,  // the window was closed meanwhile: a normal end (status 0)
  failed,  // the start failed (status kStartFailureStatus)
};

// `result` is the code the engine completed with (a failure has the top bit
// set); `has_view` whether it gave a view; `window_open` whether the window
// still stands.
ViewCreation view_creation_outcome(std::uint32_t result, bool has_view, bool window_open);

}  // namespace qel::window
