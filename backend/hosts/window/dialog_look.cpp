// The titles and button labels of the page's script dialogs.
#include "hosts/window/dialog_look.hpp"

#include "hosts/window/app_identity.hpp"

namespace qel::window {

DialogLook dialog_look(DialogKind kind, std::string_view message) {
  DialogLook look{kProductName, "确定", "取消", false};
  if (kind == DialogKind::alert) {
    look.cancel_label = {};
    return look;
  }
  look.cancel_is_default = kind == DialogKind::confirm && message.starts_with("警告");
  return look;
}

}  // namespace qel::window
