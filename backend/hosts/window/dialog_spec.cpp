/*
 * Gives a dialog its title and button labels by kind; an alert gets no cancel label.
 */
#include "hosts/window/dialog_spec.hpp"

#include "hosts/window/app_identity.hpp"

namespace qel::window {

DialogSpec dialog_spec(DialogKind kind, std::string_view message) {
  DialogSpec spec{kProductName, "确定", "取消", false};
  if (kind == DialogKind::alert) {
    spec.cancel_label = {};
    return spec;
  }
  // Only a confirm whose message opens with 警告 makes cancel the default.
  spec.cancel_is_default = kind == DialogKind::confirm && message.starts_with("警告");
  return spec;
}

}  // namespace qel::window
