#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/result.hpp"

namespace qel {

// The system's own dialog for picking a private key file, opened over the
// program's window. One implementation per window (GTK, Win32); a host without
// a window has none, and the command answers as if the user had cancelled.
class KeyFileChooser {
 public:
  // The chosen path as UTF-8 text, nothing when the user cancelled, or an
  // error text when the dialog could not be shown or its answer not used.
  using Chosen = std::function<void(Result<std::optional<std::string>>)>;

  virtual ~KeyFileChooser() = default;

  // Called on the thread that delivers the page's requests (the window's). Shows
  // the dialog, starting in ~/.ssh where that folder exists, and returns without
  // waiting for the user: chosen is called exactly once, later, on the same
  // thread. While a dialog is open, a second request is answered with nothing
  // at once, and the open dialog stays.
  virtual void choose(Chosen chosen) = 0;
};

}  // namespace qel
