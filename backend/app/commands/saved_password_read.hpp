#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "common/password_choice.hpp"

namespace qel::commands {

// Reads a server's saved password on the runtime's credential thread, given up
// at the credential deadline; the awaiting task holds no thread meanwhile.
asio::awaitable<SavedPasswordRead> read_saved_password(CommandServices& services,
                                                       std::string server_id);

// A reader for the subsystems' password choice that hands over what was read
// beforehand (once), instead of calling the store on the caller's thread.
SavedPasswordReader read_once(std::optional<SavedPasswordRead>& read);

}  // namespace qel::commands
