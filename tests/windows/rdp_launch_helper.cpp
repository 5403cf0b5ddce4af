// Plays QEL for the Remote Desktop tests that end it: starts one client per
// address given (with the stand-in client and the real watcher), follows each
// on a thread as QEL does, writes "launched" into QEL_STAND_IN_DIR once every
// start has returned, and stays until the test ends it.
//   rdp_launch_helper <client> <watcher> <address>...
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/os/windows_process.hpp"
#include "rdp/mstsc_client_windows.hpp"

int wmain(int argc, wchar_t** argv) {
  const wchar_t* dir = _wgetenv(L"QEL_STAND_IN_DIR");
  if (argc < 4 || dir == nullptr) return 90;
  qel::rdp::MstscClient client({argv[1], argv[2]});
  for (int i = 3; i < argc; ++i) {
    qel::rdp::RdpStart start = client.start(
        {qel::os::narrow(argv[i]), 3389, "admin", qel::Secret(std::string("pw")), false, {}});
    if (!start.process) return 91;
    std::thread([process = std::move(start.process)] {
      process->follow([](const qel::rdp::RdpStatus&) {});
    }).detach();
  }
  std::ofstream(std::filesystem::path(dir) / L"launched") << "yes";
  ::Sleep(INFINITE);
  return 0;
}
