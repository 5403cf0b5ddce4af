// Running work on the GTK main thread while the UI is alive.
#include "hosts/window/gtk/main_thread.hpp"

#include <glib.h>

#include <atomic>

namespace qel::window {

namespace {

std::atomic<bool> alive{true};

gboolean run_task(gpointer data) {
  if (ui_alive()) (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) {
  delete static_cast<std::function<void()>*>(data);
}

}  // namespace

bool ui_alive() noexcept {
  return alive.load(std::memory_order_acquire);
}

void end_ui() noexcept {
  alive.store(false, std::memory_order_release);
}

void run_on_main(std::function<void()> task) noexcept {
  if (!ui_alive()) return;
  try {
    auto* heap = new std::function<void()>(std::move(task));
    g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, run_task, heap, delete_task);
  } catch (...) {
    // Out of memory: the task is dropped like any late work.
  }
}

}  // namespace qel::window
