// The GTK window's command bridge: script messages in, answers out on the main thread.
#include "hosts/window/gtk/command_bridge.hpp"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "app/commands/command_table.hpp"
#include "app/request.hpp"
#include "common/secure_wipe.hpp"
#include "hosts/window/gtk/bridge_script.hpp"
#include "hosts/window/gtk/main_thread.hpp"

namespace qel::window {

namespace {

using nlohmann::json;

// One outstanding reply. Answered from any thread; the answer itself is written
// on the main thread, the only thread allowed to touch the reply. If the last
// holder lets go without answering, the page still gets an error instead of a
// promise that never settles.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() { answer(fail("命令执行失败：no answer")); }

  void answer(Result<json> answer) noexcept {
    if (answered_.exchange(true)) return;
    // Dropped (and the refs leaked) only when the window is already gone.
    run_on_main([reply = reply_, context = context_, answer = std::move(answer)] {
      deliver(reply, context, answer);
    });
  }

 private:
  static void deliver(WebKitScriptMessageReply* reply, JSCContext* context,
                      const Result<json>& answer) {
    if (answer) {
      std::string text =
          answer.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
      JSCValue* value = jsc_value_new_from_json(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
    }
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }

  std::atomic<bool> answered_{false};
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

}  // namespace

void GtkCommandBridge::attach(WebKitUserContentManager* content) {
  std::string signal = "script-message-with-reply-received::" + std::string(kCommandHandlerName);
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(kCommandHandlerName).c_str(), nullptr);
}

gboolean GtkCommandBridge::on_message(WebKitUserContentManager*, JSCValue* message,
                                      WebKitScriptMessageReply* reply, gpointer self) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
  auto respond = [pending](Result<json> answer) { pending->answer(std::move(answer)); };
  try {
    static_cast<GtkCommandBridge*>(self)->handle(message, respond);
  } catch (const std::exception& e) {
    respond(fail("命令执行失败：" + std::string(e.what())));
  }
  return TRUE;
}

void GtkCommandBridge::handle(JSCValue* message, Host::Respond respond) {
  if (!jsc_value_is_string(message)) return respond(fail("invalid command request"));
  // The request may carry a password: the text is wiped as soon as it is parsed.
  char* text = jsc_value_to_string(message);
  const std::size_t length = std::strlen(text);
  auto request = commands::parse_request({text, length}, commands::RequestIds::none);
  secure_wipe(text, length);
  g_free(text);
  if (!request) return respond(fail("invalid command request"));

  const std::string name = request.value().name;
  if (!handler_ || !handler_(name, std::move(request.value().args), respond))
    respond(fail(commands::unknown_command_text(name)));
}

}  // namespace qel::window
