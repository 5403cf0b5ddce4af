// The page's script dialogs as modal Win32 dialogs of the window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "hosts/window/dialog_look.hpp"

namespace qel::window {

struct ScriptDialogAnswer {
  bool accepted = false;
  std::wstring text;  // what was typed into a prompt
};

// Shows one of the page's questions as the program's own modal dialog over
// `owner`: a message box with the look's title and buttons for alert and
// confirm, and a small dialog with a text field for prompt (`default_text`
// given). Returns when the user has answered.
ScriptDialogAnswer show_script_dialog(HWND owner, const DialogLook& look,
                                      const std::wstring& message,
                                      const std::optional<std::wstring>& default_text);

}  // namespace qel::window
