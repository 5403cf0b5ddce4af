#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "app/commands/command_table.hpp"
#include "app/task_runtime.hpp"
#include "memory_password_store.hpp"
#include "rdp/rdp_client.hpp"
#include "ssh/session_registry.hpp"

namespace qel::test {

// A Remote Desktop client that never starts.
class NoRdpClient final : public rdp::RdpClient {
 public:
  rdp::RdpStart start(rdp::RdpLogin) override {
    return {nullptr, rdp::RdpStartFailure{"not in tests"}};
  }
};

// A reply captured with the thread that gave it.
struct Captured {
  commands::Answer answer = nlohmann::json();
  std::thread::id thread;
};

// The command table over the real registry and task runtime.
struct CommandFixture {
  ssh::SshState registry;
  TaskRuntime runtime{2, 2};
  MemoryPasswordStore store;
  NoRdpClient rdp_client;
  commands::CommandTable table{{registry, nullptr, runtime, store, rdp_client}};

  // Dispatches and waits (bounded) for the reply.
  Captured call(std::string_view name, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<Captured>>();
    auto future = promise->get_future();
    const bool handled = table.dispatch(name, std::move(args), [promise](commands::Answer a) {
      promise->set_value(Captured{std::move(a), std::this_thread::get_id()});
    });
    if (!handled) return Captured{fail("<not handled>"), {}};
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready)
      return Captured{fail("<no reply>"), {}};
    return future.get();
  }
};

}  // namespace qel::test
