// qel-bridge.exe: the backend's command table and task runtime behind the
// JSON-lines protocol on standard input and output, as qel-bridge on Linux.
// The streams are switched to binary mode: the protocol's bytes, line ends
// included, pass unchanged.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "common/os/process_hardening.hpp"
#include "hosts/bridge/serve_stdio.hpp"

int main() {
  if (auto protected_memory = qel::os::protect_process_memory(false); !protected_memory) {
    std::fprintf(stderr, "qel-bridge: %s\n", protected_memory.error().c_str());
    return 1;
  }
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  qel::serve_stdio(_fileno(stdin));
  // Session and clean-up threads are never joined; the process ends under
  // them at once, without running destructors they might still be using.
  ::TerminateProcess(::GetCurrentProcess(), 0);
  return 0;
}
