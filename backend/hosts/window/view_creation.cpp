// Deciding what the end of the web view's creation means.
#include "hosts/window/view_creation.hpp"

namespace qel::window {

ViewCreation view_creation_outcome(std::uint32_t result, bool has_view, bool window_open) {
  const bool failed = (result & 0x80000000u) != 0;
  if (!window_open) {
    // The user closed the window before the view came: an abort or a view
    // nobody will see is the end they asked for; any other failure is still one.
    return failed && result != kCreationAborted ? ViewCreation::failed : ViewCreation::closed;
  }
  return failed || !has_view ? ViewCreation::failed : ViewCreation::show;
}

}  // namespace qel::window
