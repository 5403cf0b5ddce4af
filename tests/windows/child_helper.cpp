// A small program for the child-process tests, told by its arguments what to
// do: end with a code, stay (hardened or not, beside a planted library), look for an inherited
// handle, echo its input, print a variable, or start two children of its own (one tied to its life,
// one meant to outlive it) and stay.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "common/os/child_process.hpp"
#include "common/os/process_hardening.hpp"
#include "common/os/process_hardening_windows.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 90;
  const std::string mode = argv[1];
  if (mode == "exit" && argc == 3) return std::atoi(argv[2]);
  if (mode == "harden" && argc == 4) {
    // Hardened as qel-bridge.exe and qel-rdp-watch.exe ("memory") or qel.exe
    // ("web-view-host") harden themselves, or not at all ("none"), in the
    // folder given; then says its error mode and whether a library of the
    // working folder loads, and stays to be looked at.
    const std::string kind = argv[2];
    if (!::SetCurrentDirectoryA(argv[3])) return 95;
    if (kind == "memory" && !qel::os::protect_process_memory(false)) return 94;
    if (kind == "web-view-host" && !qel::os::protect_web_view_host()) return 94;
    const bool planted = ::LoadLibraryW(L"qel-planted.dll") != nullptr;
    std::printf("%u %d", ::GetErrorMode(), planted ? 1 : 0);
    std::fflush(stdout);
    ::Sleep(60000);
    return 91;
  }
  if (mode == "stay") {
    ::Sleep(60000);
    return 91;
  }
  if (mode == "handle" && argc == 3) {
    DWORD flags = 0;
    return ::GetHandleInformation(::LongToHandle(std::atol(argv[2])), &flags) ? 0 : 1;
  }
  if (mode == "echo") {
    // Bytes as they are: no line-end translation, no end at Ctrl+Z.
    (void)_setmode(_fileno(stdin), _O_BINARY);
    (void)_setmode(_fileno(stdout), _O_BINARY);
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
      std::fwrite(buffer, 1, n, stdout);
    return 0;
  }
  if (mode == "env" && argc == 3) {
    const char* value = std::getenv(argv[2]);
    std::printf("%s", value != nullptr ? value : "<unset>");
    return 0;
  }
  if (mode == "spawn" && argc == 3) {
    const char* stay[] = {argv[0], "stay"};
    qel::os::ChildSetup tied;
    tied.new_session = false;
    qel::os::ChildSetup outliving;
    outliving.new_session = true;
    const auto a = qel::os::spawn_child(argv[0], stay, tied);
    const auto b = qel::os::spawn_child(argv[0], stay, outliving);
    {
      std::ofstream pids(std::string(argv[2]) + ".tmp");
      pids << a.pid << " " << b.pid << "\n";
    }
    ::MoveFileExA((std::string(argv[2]) + ".tmp").c_str(), argv[2], MOVEFILE_REPLACE_EXISTING);
    ::Sleep(60000);
    return 92;
  }
  return 93;
}
