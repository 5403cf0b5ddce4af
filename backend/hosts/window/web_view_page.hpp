// The page logic of a web view that pushes messages to the page (WebView2).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/host.hpp"
#include "common/event_sink.hpp"
#include "hosts/window/dialog_look.hpp"
#include "hosts/window/event_batch.hpp"
#include "hosts/window/web_view.hpp"

namespace qel::window {

// The page's side of a window whose engine pushes messages to the page
// (WebView2): which navigations pass, which messages are taken and where their
// answers go, how events reach the page, what a crash or a reload of the page
// means for its sessions, and which script dialogs are shown. The engine glue
// forwards the engine's events here and does what the answers say.
//
// Commands arrive as message texts {"id": n, "cmd": name, "args": {...}} from
// the page's own origin (anything else is ignored); each is answered exactly
// once with the message {"id": n, "result": value} or {"id": n, "error": text}
// to the page that sent it: an answer that finds another page (reloaded since)
// is dropped, as its ids mean nothing there.
//
// Events go out in batches, one message per turn of the UI thread with every
// event that waited, in emitted order: as bytes in the body format of
// event_batch.hpp where the engine can hand the page bytes, otherwise as the
// message {"events": [[event, payload], ...]} with terminal output in Base64.
// The page acknowledges drawn output as it does in every window; nothing here
// changes what is counted.
class WebViewPage final : public EventSink, public std::enable_shared_from_this<WebViewPage> {
 public:
  enum class EngineFailure { page_process_gone, page_unresponsive, engine_gone, other };
  enum class Recovery { none, reload_page, restart_engine };
  enum class ScriptDialog { alert, confirm, prompt, before_unload };

  // origin: where the page is served from, "<scheme>://<host>".
  WebViewPage(WebView& view, std::shared_ptr<UiThread> ui, std::string origin);

  void set_handler(Host::Handler handler) { handler_ = std::move(handler); }
  void set_page_gone_handler(Host::PageGone handler) { page_gone_ = std::move(handler); }

  // The address of the page's entry, which start() loads.
  std::string entry() const;
  void start();

  // A navigation of the window (or of a frame in it) is about to start: whether
  // it may. A new load of the page replaces the page that owned the sessions.
  bool allow_navigation(std::string_view uri);
  bool allow_frame_navigation(std::string_view uri) const;

  // A message from a document of the view: source is that document's address.
  // The text may carry a password and is wiped.
  void on_web_message(std::string_view source, std::string& text);

  // The engine lost a process: what the glue should do to bring the page back.
  // Bounded: after a few crashes the window stays blank instead of looping.
  Recovery on_engine_failure(EngineFailure failure);

  // How a script dialog is shown; none: it is accepted without asking.
  std::optional<DialogLook> dialog_for(ScriptDialog kind, std::string_view message) const;

  // The window is closing: the page is gone, and nothing is sent after this.
  void window_closed();

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override;

 private:
  class PendingAnswer;
  void page_gone();
  void answer(unsigned long long page, const nlohmann::json& id,
              const Result<nlohmann::json>& result);
  void flush();

  WebView& view_;
  std::shared_ptr<UiThread> ui_;
  const std::string origin_;
  Host::Handler handler_;
  Host::PageGone page_gone_;
  int recoveries_ = 0;
  // Counts the pages shown so far; answers carry the one that asked.
  std::atomic<unsigned long long> page_{0};
  std::atomic<bool> closed_{false};

  std::mutex mutex_;
  std::vector<QueuedEvent> queue_;
  bool flush_posted_ = false;
};

}  // namespace qel::window
