// qel-process-probe: what the window tests learn about the engine's processes
// that /proc does not show them.
//
//   qel-process-probe dumpable PID...       one line per pid: "<pid> dumpable" or
//                                            "<pid> protected" (or "<pid> gone")
//   qel-process-probe find TEXT PID...      one line per pid: "<pid> <hits>", the
//                                            places its memory holds TEXT, in
//                                            single bytes or in UTF-16
//
// The kernel keeps a process's dumpable flag to itself. It shows in who may read
// the process's memory: a process of the same user without CAP_SYS_PTRACE in
// effect may read a dumpable one and not a protected one. The probe takes that
// capability out of its effective set (keeping it permitted, so that the
// kernel's check of the capability sets themselves passes when run as root) and
// tries; a read of an address that is never mapped fails with EFAULT once access
// is granted and with EPERM when it is not.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "process_memory.hpp"

namespace {

bool drop_effective_ptrace_capability() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  data[CAP_TO_INDEX(CAP_SYS_PTRACE)].effective &= ~CAP_TO_MASK(CAP_SYS_PTRACE);
  return syscall(SYS_capset, &header, data) == 0;
}

const char* dumpability(pid_t pid) {
  char byte = 0;
  iovec local{&byte, 1};
  iovec remote{reinterpret_cast<void*>(8), 1};
  if (process_vm_readv(pid, &local, 1, &remote, 1, 0) >= 0) return "dumpable";
  switch (errno) {
    case EFAULT:
      return "dumpable";
    case EPERM:
      return "protected";
    case ESRCH:
      return "gone";
    default:
      return "unknown";
  }
}

std::string utf16(std::string_view ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s dumpable PID... | find TEXT PID...\n", argv[0]);
    return 2;
  }
  const std::string_view mode = argv[1];
  if (mode == "dumpable") {
    if (!drop_effective_ptrace_capability()) {
      std::perror("capset");
      return 1;
    }
    for (int i = 2; i < argc; ++i)
      std::printf("%s %s\n", argv[i], dumpability(static_cast<pid_t>(std::atoi(argv[i]))));
    return 0;
  }
  if (mode == "find" && argc >= 4) {
    const std::string_view text = argv[2];
    for (int i = 3; i < argc; ++i) {
      const auto pid = static_cast<pid_t>(std::atoi(argv[i]));
      const auto narrow = qel::test::find_in_process_memory(pid, text);
      const auto wide = qel::test::find_in_process_memory(pid, utf16(text));
      if (!narrow.readable) {
        std::printf("%s unreadable\n", argv[i]);
        continue;
      }
      std::printf("%s %zu\n", argv[i], narrow.hits.size() + wide.hits.size());
    }
    return 0;
  }
  std::fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
