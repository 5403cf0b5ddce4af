// The page's side of a message-pushing web view: navigations, messages, events, crashes.
#include "hosts/window/web_view_page.hpp"

#include <utility>

#include "app/commands/command_table.hpp"
#include "app/request.hpp"
#include "common/secure_wipe.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/navigation_rule.hpp"

namespace qel::window {

namespace {

using nlohmann::json;

constexpr std::string_view kInvalidRequest = "invalid command request";
constexpr std::string_view kNoAnswer = "命令执行失败：no answer";

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

// One request's answer, given once from any thread. If every holder lets go
// without answering, the page still gets an error instead of a promise that
// never settles.
class WebViewPage::PendingAnswer {
 public:
  PendingAnswer(std::weak_ptr<WebViewPage> page, unsigned long long shown, json id)
      : page_(std::move(page)), shown_(shown), id_(std::move(id)) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() { give(fail(std::string(kNoAnswer))); }

  void give(Result<json> result) noexcept {
    if (answered_.exchange(true)) return;
    auto page = page_.lock();
    if (!page) return;
    page->ui_->post(
        [weak = page_, shown = shown_, id = std::move(id_), result = std::move(result)] {
          if (auto page = weak.lock()) page->answer(shown, id, result);
        });
  }

 private:
  std::atomic<bool> answered_{false};
  std::weak_ptr<WebViewPage> page_;
  unsigned long long shown_;
  json id_;
};

WebViewPage::WebViewPage(WebView& view, std::shared_ptr<UiThread> ui, std::string origin)
    : view_(view), ui_(std::move(ui)), origin_(std::move(origin)) {}

std::string WebViewPage::entry() const {
  return origin_ + std::string(kPageEntryPath);
}

void WebViewPage::start() {
  view_.navigate(entry());
}

bool WebViewPage::allow_navigation(std::string_view uri) {
  if (closed_ || !may_show_in_window(uri, origin_)) return false;
  // A load of the page (the first, a reload, the one after a crash) replaces
  // the page that showed the session.
  page_gone();
  return true;
}

bool WebViewPage::allow_frame_navigation(std::string_view uri) const {
  // The page has no frames; one injected into it may show nothing but the page.
  return !closed_ && is_page_origin(uri, origin_);
}

void WebViewPage::on_web_message(std::string_view source, std::string& text) {
  if (closed_ || !is_page_origin(source, origin_)) {
    wipe(text);
    return;
  }
  auto request = commands::parse_request(text, commands::RequestIds::required);
  if (!request) {
    // Answer a request that is wrong but still says which one it is.
    auto value = commands::parse_json_value(text);
    wipe(text);
    if (value && value.value().is_object() && value.value().contains("id") &&
        value.value()["id"].is_number_integer()) {
      answer(page_, value.value()["id"], fail(std::string(kInvalidRequest)));
    }
    return;
  }
  wipe(text);
  auto pending = std::make_shared<PendingAnswer>(weak_from_this(), page_.load(),
                                                 std::move(request.value().id));
  Host::Respond respond = [pending](Result<json> result) { pending->give(std::move(result)); };
  const std::string name = std::move(request.value().name);
  if (!handler_ || !handler_(name, std::move(request.value().args), respond))
    respond(fail(commands::unknown_command_text(name)));
}

void WebViewPage::answer(unsigned long long page, const json& id, const Result<json>& result) {
  if (closed_ || page != page_) return;
  json message = json::object();
  message["id"] = id;
  if (result) {
    message["result"] = result.value();
  } else {
    message["error"] = result.error();
  }
  view_.post_json(dump(message));
}

WebViewPage::Recovery WebViewPage::on_engine_failure(EngineFailure failure) {
  // A busy page (a large output being drawn) is left to finish.
  if (failure == EngineFailure::page_unresponsive || failure == EngineFailure::other)
    return Recovery::none;
  // The page that owned the sessions went with its process.
  page_gone();
  if (closed_ || recoveries_ >= kMaxPageRecoveries) return Recovery::none;
  ++recoveries_;
  return failure == EngineFailure::engine_gone ? Recovery::restart_engine : Recovery::reload_page;
}

std::optional<DialogLook> WebViewPage::dialog_for(ScriptDialog kind,
                                                  std::string_view message) const {
  switch (kind) {
    case ScriptDialog::alert:
      return dialog_look(DialogKind::alert, message);
    case ScriptDialog::confirm:
      return dialog_look(DialogKind::confirm, message);
    case ScriptDialog::prompt:
      return dialog_look(DialogKind::prompt, message);
    case ScriptDialog::before_unload:
      break;
  }
  // Leaving the page needs no question: it ends its sessions itself as it goes.
  return std::nullopt;
}

void WebViewPage::window_closed() {
  if (closed_) return;
  page_gone();
  closed_ = true;
}

void WebViewPage::page_gone() {
  ++page_;
  {
    std::lock_guard lock(mutex_);
    queue_.clear();
  }
  if (page_gone_) page_gone_();
}

void WebViewPage::emit(std::string_view event, std::vector<EventField> payload) noexcept {
  if (closed_) return;
  bool post = false;
  try {
    std::lock_guard lock(mutex_);
    queue_.push_back({std::string(event), std::move(payload)});
    post = !flush_posted_;
    flush_posted_ = true;
  } catch (...) {
    return;  // out of memory: the event is dropped, as any late event is
  }
  if (post)
    ui_->post([weak = weak_from_this()] {
      if (auto page = weak.lock()) page->flush();
    });
}

void WebViewPage::flush() {
  std::vector<QueuedEvent> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(queue_);
    flush_posted_ = false;
  }
  if (closed_ || batch.empty()) return;
  if (view_.can_post_bytes()) {
    view_.post_bytes(event_batch_body(batch));
    return;
  }
  json events = json::array();
  for (auto& queued : batch) {
    json payload = json::object();
    for (auto& [key, value] : queued.payload) payload[key] = std::move(value);
    events.push_back(json::array({std::move(queued.event), std::move(payload)}));
  }
  view_.post_json(dump(json{{"events", std::move(events)}}));
}

}  // namespace qel::window
