// qel-bridge: the backend's command table and task runtime behind a JSON-lines
// protocol on standard input and output, for integration tests and benchmarks.
#include <unistd.h>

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

// Present only in the sanitizer build. The host ends with quick_exit, which
// skips the sanitizer's own leak check at exit, so it asks for one itself.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

// Non-zero when the sanitizer build found memory of the program's own that
// nothing refers to any more (it has printed the report).
int leak_check_status() {
  if (__lsan_do_recoverable_leak_check == nullptr) return 0;
  return __lsan_do_recoverable_leak_check() != 0 ? 23 : 0;
}

}  // namespace

int main() {
  if (auto protected_memory = qel::os::protect_process_memory(false); !protected_memory) {
    std::fprintf(stderr, "qel-bridge: %s\n", protected_memory.error().c_str());
    return 1;
  }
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
  bridge.serve_fd(STDIN_FILENO, table);
  // Session threads may still be writing events: let the line in progress
  // finish and silence the rest before the process ends under them.
  out->close();
  // Session and clean-up threads are never joined; they end with the process.
  std::quick_exit(leak_check_status());
}
