// qel-bridge: the backend's command table and task runtime behind a JSON-lines
// protocol on standard input and output, for integration tests and benchmarks.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "common/os/process_hardening.hpp"
#include "hosts/bridge/serve_stdio.hpp"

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
  qel::serve_stdio(STDIN_FILENO);
  // Session and clean-up threads are never joined; they end with the process.
  std::quick_exit(leak_check_status());
}
