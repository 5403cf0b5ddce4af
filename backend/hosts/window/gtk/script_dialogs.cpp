// The page's alert, confirm and prompt as GTK dialogs.
#include "hosts/window/gtk/script_dialogs.hpp"

#include <string>

#include "hosts/window/dialog_look.hpp"

namespace qel::window {

namespace {

// Builds a modal message dialog from the page's request, runs it and writes the outcome back into
// the engine's dialog object. It returns true to tell the engine the dialog was handled.
bool show_dialog(GtkWindow* parent, WebKitScriptDialog* dialog, DialogKind kind) {
  const char* message = webkit_script_dialog_get_message(dialog);
  // A null message is treated as empty, both for choosing the look and for the text shown.
  const DialogLook look = dialog_look(kind, message != nullptr ? message : "");
  const std::string title(look.title);
  const std::string accept(look.accept_label);
  const std::string cancel(look.cancel_label);

  // The message goes through "%s", so any percent signs in the page's text are shown as they are
  // instead of being read as format directives.
  GtkWidget* box = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      kind == DialogKind::alert ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
      message != nullptr ? message : "");
  gtk_window_set_title(GTK_WINDOW(box), title.c_str());
  // An empty cancel label gives a dialog with only the accept button.
  if (!cancel.empty()) gtk_dialog_add_button(GTK_DIALOG(box), cancel.c_str(), GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(box), accept.c_str(), GTK_RESPONSE_OK);
  gtk_dialog_set_default_response(GTK_DIALOG(box),
                                  look.cancel_is_default ? GTK_RESPONSE_CANCEL : GTK_RESPONSE_OK);

  GtkWidget* entry = nullptr;
  if (kind == DialogKind::prompt) {
    entry = gtk_entry_new();
    const char* value = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_entry_set_text(GTK_ENTRY(entry), value != nullptr ? value : "");
    // Pressing Enter in the entry triggers the default response set above.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    gtk_box_pack_end(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(box))), entry,
                     FALSE, FALSE, 0);
    gtk_widget_show(entry);
  }

  // gtk_dialog_run blocks in a nested main loop until the dialog answers. Any response other than
  // OK, such as closing the dialog or Escape, counts as not accepted.
  const bool accepted = gtk_dialog_run(GTK_DIALOG(box)) == GTK_RESPONSE_OK;
  // The prompt's text is written back only when the user accepted.
  if (kind == DialogKind::prompt && accepted)
    webkit_script_dialog_prompt_set_text(dialog, gtk_entry_get_text(GTK_ENTRY(entry)));
  // Confirm and prompt both report acceptance; an alert has no result to set.
  if (kind != DialogKind::alert) webkit_script_dialog_confirm_set_confirmed(dialog, accepted);
  gtk_widget_destroy(box);
  return true;
}

// Returning FALSE leaves the dialog to the engine's default handling.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer parent) {
  if (webkit_web_view_is_controlled_by_automation(view)) return FALSE;
  switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
      return show_dialog(GTK_WINDOW(parent), dialog, DialogKind::alert);
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
      return show_dialog(GTK_WINDOW(parent), dialog, DialogKind::confirm);
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
      return show_dialog(GTK_WINDOW(parent), dialog, DialogKind::prompt);
    default:
      return FALSE;  // leaving the page: the engine's own question
  }
}

}  // namespace

void attach_script_dialogs(WebKitWebView* view, GtkWindow* parent) {
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), parent);
}

}  // namespace qel::window
