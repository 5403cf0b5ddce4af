// choose_key_file: the system's file dialog for a private key. Inline, like the
// session commands, but its answer waits on the user: the body opens the dialog
// and returns, and the dialog answers later on the same thread. Never a nested
// main loop, and never a worker thread: the dialog belongs to the window's thread.
#include <optional>
#include <string>
#include <utility>

#include "app/commands/command_table.hpp"
#include "app/key_file_chooser.hpp"

namespace qel::commands {

namespace {

void choose_key_file(nlohmann::json&, CommandServices& services, Reply reply) {
  // Without a window there is nothing to choose with: as a cancelled dialog.
  if (services.key_files == nullptr) {
    reply(nlohmann::json(nullptr));
    return;
  }
  services.key_files->choose([reply = std::move(reply)](Result<std::optional<std::string>> chosen) {
    if (!chosen) return reply(std::move(chosen).take_error());
    const auto& path = chosen.value();
    reply(path ? nlohmann::json(*path) : nlohmann::json(nullptr));
  });
}

}  // namespace

CommandSpec key_file_command() {
  return {"choose_key_file", {}, {}, choose_key_file};
}

}  // namespace qel::commands
