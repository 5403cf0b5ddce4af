// qel-bridge: the backend's command table and task runtime behind a JSON-lines
// protocol on standard input and output, for integration tests and benchmarks.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "hosts/bridge/stdio_host.hpp"
#include "app/task_runtime.hpp"
#include "ssh/session_registry.hpp"
#include "credentials/password_store.hpp"
#include "rdp/rdp_client.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  // Room for a whole output event line, so that each line leaves in one write.
  static char line_buffer[1 << 16];
  std::setvbuf(stdout, line_buffer, _IOFBF, sizeof line_buffer);
  auto out = std::make_shared<qel::LineWriter>(stdout);
  // Who acknowledges drawn output (see stdio_host.hpp): the host, unless the
  // client asks to do it itself.
  const char* ack = std::getenv("QEL_BRIDGE_ACK");
  qel::StdioHost bridge(out, ack != nullptr && std::string_view(ack) == "client"
                                 ? qel::StdioHost::Acknowledgement::by_client
                                 : qel::StdioHost::Acknowledgement::by_host);
  qel::ssh::SshState registry;
  qel::TaskRuntime runtime;
  auto store = qel::credentials::make_platform_password_store();
  // Standard output is the protocol channel here; the client's output never reaches it.
  auto rdp_client = qel::rdp::make_platform_rdp_client();
  qel::commands::CommandTable table({registry, bridge.events(), runtime, *store, *rdp_client});
  bridge.serve(std::cin, table);
  // Session threads may still be writing events: let the line in progress
  // finish and silence the rest before the process ends under them.
  out->close();
  // Session and clean-up threads are never joined; they end with the process.
  std::quick_exit(0);
}
