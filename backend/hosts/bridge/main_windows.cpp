// qel-bridge.exe: the backend's command table and task runtime behind the
// JSON-lines protocol on standard input and output, as qel-bridge on Linux.
// The streams are switched to binary mode: the protocol's bytes, line ends
// included, pass unchanged.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/task_runtime.hpp"
#include "common/os/process_hardening.hpp"
#include "credentials/password_store.hpp"
#include "hosts/bridge/stdio_host.hpp"
#include "rdp/rdp_client.hpp"
#include "ssh/session_registry.hpp"

int main() {
  if (auto protected_memory = qel::os::protect_process_memory(false); !protected_memory) {
    std::fprintf(stderr, "qel-bridge: %s\n", protected_memory.error().c_str());
    return 1;
  }
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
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
  auto rdp_client = qel::rdp::make_platform_rdp_client();
  qel::commands::CommandTable table({registry, bridge.events(), runtime, *store, *rdp_client});
  bridge.serve_fd(_fileno(stdin), table);
  // Session threads may still be writing events: let the line in progress
  // finish and silence the rest before the process ends under them.
  out->close();
  // Session and clean-up threads are never joined; the process ends under
  // them at once, without running destructors they might still be using.
  ::TerminateProcess(::GetCurrentProcess(), 0);
  return 0;
}
