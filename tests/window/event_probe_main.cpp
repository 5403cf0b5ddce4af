// qel-event-probe: the window program's shell with a few test commands in place of
// the backend's table, so the window tests can make the backend side emit events
// and answer from other threads without a real SSH session behind it.
//   emit_test_events {event, count}: emits `count` events from a new thread with
//     the payload {session_id: "probe", seq: "<n>", data: "<text>"}; the first
//     text holds a byte that is not UTF-8, "a\xffb", the others are "x". For
//     ssh-output the data is those bytes in Base64, as a session sends them.
//   answer_from_worker {}: answers "worker" from another thread.
//   drop_reply {}: takes the request and lets its reply go unanswered.
#include <unistd.h>

#include <cstdio>
#include <span>
#include <string>
#include <thread>

#include "common/base64.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/gtk/window_host.hpp"
#include "hosts/window/launch_options.hpp"

int main(int argc, char** argv) {
  auto options = qel::window::parse_launch_options(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  auto shell =
      options
          ? qel::window::GtkWindowHost::create(options.value())
          : qel::Result<std::unique_ptr<qel::window::GtkWindowHost>>(qel::fail(options.error()));
  if (!shell) {
    std::fprintf(stderr, "%s: %s\n", std::string(qel::window::kStartFailure).c_str(),
                 shell.error().c_str());
    _exit(qel::window::kStartFailureStatus);
  }

  qel::EventSinkPtr events = shell.value()->events();
  shell.value()->set_command_handler(
      [events](std::string_view name, nlohmann::json args, qel::Host::Respond respond) {
        if (name == "emit_test_events") {
          std::string event = args.value("event", "ssh-output");
          int count = args.value("count", 1);
          std::thread([events, event, count] {
            for (int i = 0; i < count; ++i) {
              std::string text = i == 0 ? std::string(
                                              "a\xff"
                                              "b")
                                        : "x";
              if (event == "ssh-output")
                text = qel::base64_encode(reinterpret_cast<const unsigned char*>(text.data()),
                                          text.size());
              events->emit(event,
                           {{"session_id", "probe"}, {"seq", std::to_string(i)}, {"data", text}});
            }
          }).detach();
          respond(nlohmann::json(nullptr));
          return true;
        }
        if (name == "answer_from_worker") {
          std::thread([respond] { respond(nlohmann::json("worker")); }).detach();
          return true;
        }
        if (name == "drop_reply") return true;
        return false;
      });

  int status = shell.value()->run();
  if (const auto& failure = shell.value()->start_failure()) {
    std::fprintf(stderr, "%s: %s\n", std::string(qel::window::kStartFailure).c_str(),
                 failure->c_str());
    status = qel::window::kStartFailureStatus;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
