// The web engine as the page logic sees it (WebView2), faked in tests.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace qel::window {

// What the window's page logic (web_view_page.hpp) needs from a web engine that
// pushes messages to the page (WebView2). The engine glue implements it; the
// tests put a fake in its place. Every call is made on the UI thread.
class WebView {
 public:
  virtual ~WebView() = default;
  // Loads an address in the view.
  virtual void navigate(std::string_view uri) = 0;
  // Hands the page a message whose data is this JSON text.
  virtual void post_json(const std::string& json) = 0;
  // Whether post_bytes works in this engine (older engines lack it).
  virtual bool can_post_bytes() const = 0;
  // Hands the page these bytes as an ArrayBuffer, without any text encoding.
  virtual void post_bytes(const std::string& bytes) = 0;
};

// Runs work on the UI thread, from any thread. Work posted after the window
// has gone is dropped.
class UiThread {
 public:
  virtual ~UiThread() = default;
  virtual void post(std::function<void()> task) noexcept = 0;
};

}  // namespace qel::window
