// qel: the window program. One GTK window with the page; the nine backend
// commands behind it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <span>
#include <string>

#include "app/commands/command_table.hpp"
#include "app/gtk/app_identity.hpp"
#include "app/gtk/gtk_shell.hpp"
#include "app/gtk/launch_options.hpp"
#include "app/ssh_state.hpp"
#include "app/task_runtime.hpp"
#include "credentials/platform.hpp"

namespace {

[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // No exit-time destructors: session threads may still be running and emitting.
  _exit(status);
}

// The line reads "<lead>: <cause>". The lead is a string_view, so it is printed with a precision
// of its own length rather than relying on a terminating zero.
[[noreturn]] void start_failed(const std::string& cause) {
  std::string_view lead = qel::shell::kStartFailure;
  std::fprintf(stderr, "%.*s: %s\n", static_cast<int>(lead.size()), lead.data(), cause.c_str());
  end_process(qel::shell::kStartFailureStatus);
}

}  // namespace

int main(int argc, char** argv) {
  // argv[0] is skipped. An argc of zero or less gives an empty span.
  auto options = qel::shell::parse_launch_options(
      std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
  if (!options) start_failed(options.error());

  qel::SshState registry;
  auto shell = qel::shell::GtkShell::create(options.value());
  if (!shell) start_failed(shell.error());

  qel::TaskRuntime runtime;
  auto store = qel::credentials::make_platform_credential_store();
  auto rdp_client = qel::credentials::make_platform_rdp_client(*store);
  // The table holds references to these locals of main. Because main ends in a noreturn call, they
  // outlive every dispatch.
  qel::commands::CommandTable table(
      {registry, shell.value()->events(), runtime, *store, *rdp_client});
  // Answering false for an unmatched name leaves the error answer to the shell.
  shell.value()->set_command_handler(
      [&table](std::string_view name, nlohmann::json args, qel::ApplicationShell::Respond respond) {
        return table.dispatch(name, std::move(args), std::move(respond));
      });

  end_process(shell.value()->run());
}
