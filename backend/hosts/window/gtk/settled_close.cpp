// Closing the GTK window only once the page's storage writes are through.
#include "hosts/window/gtk/settled_close.hpp"

#include <memory>

namespace qel::window {
namespace {

// Shared by the page's answer and the time limit; whichever comes first closes,
// and the other finds the window gone.
struct Closing {
  GtkWidget* window = nullptr;  // weak: cleared when GTK destroys it

  void finish() {
    if (window != nullptr) gtk_widget_destroy(window);
  }
  ~Closing() {
    if (window != nullptr)
      g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
  }
};

constexpr const char* kClosingKey = "qel-closing";

}  // namespace

void close_when_page_settled(GtkWidget* window, WebKitWebView* view,
                             std::chrono::milliseconds bound) {
  if (window == nullptr || closing(window)) return;
  g_object_set_data(G_OBJECT(window), kClosingKey, GINT_TO_POINTER(1));
  gtk_widget_hide(window);
  if (view == nullptr) {
    gtk_widget_destroy(window);
    return;
  }

  auto closing = std::make_shared<Closing>();
  closing->window = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&closing->window));

  // Each callback owns one reference; the state lives until both have run.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
      [](gpointer data) -> gboolean {
        (*static_cast<std::shared_ptr<Closing>*>(data))->finish();
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Closing>(closing),
      [](gpointer data) { delete static_cast<std::shared_ptr<Closing>*>(data); });
  webkit_web_view_evaluate_javascript(
      view, "void 0", -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Closing>> held(
            static_cast<std::shared_ptr<Closing>*>(data));
        // The answer itself does not matter (an error is a page that cannot
        // run scripts any more): only that everything before it is through.
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source),
                                                                         result, nullptr))
          g_object_unref(value);
        (*held)->finish();
      },
      new std::shared_ptr<Closing>(closing));
}

bool closing(GtkWidget* window) {
  return g_object_get_data(G_OBJECT(window), kClosingKey) != nullptr;
}

}  // namespace qel::window
