#pragma once

#include <gtk/gtk.h>

#include "app/key_file_chooser.hpp"

namespace qel::window {

// The key file dialog on Linux: GTK's native file chooser (the desktop portal's
// dialog where one runs, GTK's own otherwise), modal over the program's window.
// Asynchronous: choose() shows the dialog and returns to the main loop, and the
// answer comes from the dialog's response. Lives on the GTK main thread.
class GtkKeyFileChooser final : public KeyFileChooser {
 public:
  GtkKeyFileChooser() = default;
  // A dialog still open goes with it, unanswered: the program is ending.
  ~GtkKeyFileChooser() override;
  GtkKeyFileChooser(const GtkKeyFileChooser&) = delete;
  GtkKeyFileChooser& operator=(const GtkKeyFileChooser&) = delete;

  void choose(Chosen chosen) override;

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer self);
  void close_dialog();

  GtkFileChooserNative* dialog_ = nullptr;
  Chosen chosen_;
};

}  // namespace qel::window
