#include "hosts/window/gtk/key_file_chooser.hpp"

#include <optional>
#include <string>
#include <utility>

namespace qel::window {

namespace {

constexpr const char* kTitle = "选择私钥文件";
constexpr const char* kAccept = "打开";
constexpr const char* kCancel = "取消";
constexpr const char* kUnusablePath = "无法使用所选文件的路径。";

// The program's window: its one visible top-level window, when there is one.
GtkWindow* program_window() {
  GList* windows = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* entry = windows; entry != nullptr && found == nullptr; entry = entry->next) {
    auto* window = GTK_WINDOW(entry->data);
    if (gtk_widget_get_visible(GTK_WIDGET(window)) &&
        gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL)
      found = window;
  }
  g_list_free(windows);
  return found;
}

// Where the keys are kept: ~/.ssh, where it exists.
std::optional<std::string> key_folder() {
  gchar* folder = g_build_filename(g_get_home_dir(), ".ssh", nullptr);
  std::optional<std::string> found;
  if (g_file_test(folder, G_FILE_TEST_IS_DIR)) found = folder;
  g_free(folder);
  return found;
}

// The chosen file's path as UTF-8 text. A path that is not valid in the file
// system's encoding cannot travel to the page and back unchanged: refused.
Result<std::optional<std::string>> chosen_path(GtkFileChooser* chooser) {
  gchar* name = gtk_file_chooser_get_filename(chooser);
  if (name == nullptr) return fail(kUnusablePath);
  gchar* text = g_filename_to_utf8(name, -1, nullptr, nullptr, nullptr);
  g_free(name);
  if (text == nullptr) return fail(kUnusablePath);
  std::string path = text;
  g_free(text);
  return std::optional<std::string>(std::move(path));
}

}  // namespace

GtkKeyFileChooser::~GtkKeyFileChooser() {
  close_dialog();
}

void GtkKeyFileChooser::close_dialog() {
  if (dialog_ == nullptr) return;
  g_signal_handlers_disconnect_by_data(dialog_, this);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog_));
  g_object_unref(dialog_);
  dialog_ = nullptr;
}

void GtkKeyFileChooser::choose(Chosen chosen) {
  if (dialog_ != nullptr) {
    chosen(std::optional<std::string>());
    return;
  }
  dialog_ = gtk_file_chooser_native_new(kTitle, program_window(), GTK_FILE_CHOOSER_ACTION_OPEN,
                                        kAccept, kCancel);
  auto* chooser = GTK_FILE_CHOOSER(dialog_);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  gtk_file_chooser_set_select_multiple(chooser, FALSE);
  // Key files have no common name or extension (id_ed25519, *.pem, *.key):
  // every file is offered.
  if (auto folder = key_folder()) gtk_file_chooser_set_current_folder(chooser, folder->c_str());
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog_), TRUE);
  chosen_ = std::move(chosen);
  g_signal_connect(dialog_, "response", G_CALLBACK(on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog_));
}

void GtkKeyFileChooser::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<GtkKeyFileChooser*>(data);
  Result<std::optional<std::string>> answer = std::optional<std::string>();
  if (response == GTK_RESPONSE_ACCEPT) answer = chosen_path(GTK_FILE_CHOOSER(dialog));
  // The dialog goes before the answer, so that an answer that asks for the
  // next dialog at once finds none open.
  Chosen chosen = std::move(self->chosen_);
  self->chosen_ = nullptr;
  self->close_dialog();
  if (chosen) chosen(std::move(answer));
}

}  // namespace qel::window
