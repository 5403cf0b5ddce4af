#include "hosts/bridge/serve_stdio.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/task_runtime.hpp"
#include "credentials/password_store.hpp"
#include "hosts/bridge/stdio_host.hpp"
#include "rdp/rdp_client.hpp"
#include "ssh/session_registry.hpp"

namespace qel {

void serve_stdio(int input_fd) {
  // Room for a whole output event line, so that each line leaves in one write.
  static char line_buffer[1 << 16];
  std::setvbuf(stdout, line_buffer, _IOFBF, sizeof line_buffer);
  auto out = std::make_shared<LineWriter>(stdout);
  // Who acknowledges drawn output (see stdio_host.hpp): the host, unless the
  // client asks to do it itself.
  const char* ack = std::getenv("QEL_BRIDGE_ACK");
  StdioHost bridge(out, ack != nullptr && std::string_view(ack) == "client"
                            ? StdioHost::Acknowledgement::by_client
                            : StdioHost::Acknowledgement::by_host);
  ssh::SshState registry;
  TaskRuntime runtime;
  auto store = credentials::make_platform_password_store();
  // Standard output is the protocol channel here; the client's output never reaches it.
  auto rdp_client = rdp::make_platform_rdp_client();
  commands::CommandTable table({registry, bridge.events(), runtime, *store, *rdp_client});
  bridge.serve_fd(input_fd, table);
  // Session threads may still be writing events: let the line in progress
  // finish and silence the rest before the process ends under them.
  out->close();
}

}  // namespace qel
