// qel: the window program. One GTK window with the page; the nine backend
// commands behind it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "common/os/process_hardening.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/gtk/key_file_chooser.hpp"
#include "hosts/window/gtk/window_host.hpp"
#include "hosts/window/launch_options.hpp"
#include "hosts/window/serve_window.hpp"
#include "ssh/session_registry.hpp"

namespace {

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No exit-time destructors: session threads may still be running and emitting.
  _exit(status);
}

[[noreturn]] void start_failed(const std::string& cause) {
  std::string_view lead = qel::window::kStartFailure;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(lead.size()), lead.data(), cause.c_str());
  end_process(qel::window::kStartFailureStatus);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = qel::window::parse_launch_options(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  if (!options) start_failed(options.error());
  // WebKitWebDriver and the window tests' measurements read this process's
  // /proc entries as the same user; under --automation only core files are off.
  if (auto protected_memory = qel::os::protect_process_memory(options.value().automation);
      !protected_memory)
    start_failed(protected_memory.error());

  qel::ssh::SshState registry;
  auto host = qel::window::GtkWindowHost::create(options.value());
  if (!host) start_failed(host.error());
  if (host.value()->handed_over()) end_process(0);

  qel::window::GtkKeyFileChooser key_files;
  const int status = qel::window::serve_window(*host.value(), registry, key_files);
  // Ended before it could show the page (a web process without the guard).
  if (const auto& failure = host.value()->start_failure()) start_failed(*failure);
  end_process(status);
}
