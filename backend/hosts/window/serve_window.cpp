// Running the backend behind a window host, on both systems.
#include "hosts/window/serve_window.hpp"

#include <utility>

#include "app/commands/command_table.hpp"
#include "app/task_runtime.hpp"
#include "credentials/password_store.hpp"
#include "rdp/rdp_client.hpp"

namespace qel::window {

int serve_window(Host& host, ssh::SshState& registry, KeyFileChooser& key_files) {
  // The runtime, store, client and table are locals that the handlers capture by reference, so
  // they live only while host.run() blocks; the handlers must not be called after it returns.
  TaskRuntime runtime;
  auto store = credentials::make_platform_password_store();
  auto rdp_client = rdp::make_platform_rdp_client();
  commands::CommandTable table({registry, host.events(), runtime, *store, *rdp_client, &key_files});
  host.set_command_handler(
      [&table](std::string_view name, nlohmann::json args, Host::Respond respond) {
        return table.dispatch(name, std::move(args), std::move(respond));
      });
  // Each page replacement reaches the table through this handler.
  host.set_page_gone_handler([&table] { table.page_gone(); });
  return host.run();
}

}  // namespace qel::window
