// How the page's script dialogs look in both windows: title, buttons, default answer.
#pragma once

#include <string_view>

namespace qel::window {

// The page's questions (alert, confirm, prompt) shown as the program's own
// dialogs: the window title, buttons in the page's language, and which answer
// Enter gives.
enum class DialogKind { alert, confirm, prompt };

struct DialogLook {
  std::string_view title;
  std::string_view accept_label;
  std::string_view cancel_label;  // empty: no cancel button (an alert)
  // Whether Enter (the default button) cancels. A question that warns the user
  // (its text begins with "警告") defaults to the safe answer, so that a hurried
  // Enter never trusts a changed server key.
  bool cancel_is_default = false;
};

DialogLook dialog_look(DialogKind kind, std::string_view message);

}  // namespace qel::window
