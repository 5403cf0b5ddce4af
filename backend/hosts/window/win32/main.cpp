// qel.exe: the window program on Windows. One Win32 window with the page in
// WebView2; the nine backend commands behind it.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/os/process_hardening_windows.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/serve_window.hpp"
#include "hosts/window/win32/key_file_chooser.hpp"
#include "hosts/window/win32/single_instance.hpp"
#include "hosts/window/win32/window_host.hpp"
#include "ssh/session_registry.hpp"

namespace {

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No exit-time destructors: session threads may still be running and emitting.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::ExitProcess(static_cast<UINT>(status));
}

[[noreturn]] void start_failed(const std::string& cause) {
  std::string_view lead = qel::window::kStartFailure;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(lead.size()), lead.data(), cause.c_str());
  end_process(qel::window::kStartFailureStatus);
}

}  // namespace

// The program reads no arguments; the wide-character entry takes none.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // No access list here (unlike qel-bridge.exe): WebView2's browser process
  // may need handles from this one, and what the user types lives in the web
  // processes anyway.
  if (auto hardened = qel::os::protect_web_view_host(); !hardened) start_failed(hardened.error());
  if (!qel::window::SingleInstance::claim()) end_process(0);
  // The engine's objects live in a single-threaded apartment on this thread.
  if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
    start_failed("cannot initialise COM");

  qel::ssh::SshState registry;
  auto host = qel::window::Win32WindowHost::create();
  if (!host) start_failed(host.error());
  if (host.value()->told_user()) end_process(qel::window::kStartFailureStatus);

  qel::window::Win32KeyFileChooser key_files;
  end_process(qel::window::serve_window(*host.value(), registry, key_files));
}
