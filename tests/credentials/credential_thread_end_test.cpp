// The command table owns the store its credential calls go through, and those
// calls run on the runtime's credential thread: a table that goes while a call
// is under way (a keyring that hangs when the window closes) must wait for it,
// or the call returns into a store that is gone (the sanitizer build reports
// the use after destruction).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "app/commands/command_table.hpp"
#include "app/task_runtime.hpp"
#include "memory_password_store.hpp"
#include "rdp/rdp_client.hpp"
#include "ssh/session_registry.hpp"

namespace qel::commands {
namespace {

using namespace std::chrono_literals;

class NoRdpClient final : public rdp::RdpClient {
 public:
  rdp::RdpStart start(rdp::RdpLogin) override {
    return {nullptr, rdp::RdpStartFailure{"not in tests"}};
  }
};

TEST(CommandTableEnd, WaitsForTheCredentialCallUnderWay) {
  ssh::SshState registry;
  TaskRuntime runtime{1, 1};
  test::MemoryPasswordStore store;
  NoRdpClient rdp_client;
  std::optional<CommandTable> table(std::in_place,
                                    CommandServices{registry, nullptr, runtime, store, rdp_client});
  store.hang(true);
  table->dispatch("has_server_password", {{"serverId", "4f1e2d3c-5b6a-4798-8a9b-0c1d2e3f4a5b"}},
                  [](Answer) {});
  // The call is in the store, on the credential thread.
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (store.hung_calls() != 1 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(store.hung_calls(), 1);

  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(300ms);
    released = true;
    store.hang(false);
  });
  table.reset();
  EXPECT_TRUE(released) << "the table went while its credential call was under way";
  releaser.join();
}

}  // namespace
}  // namespace qel::commands
