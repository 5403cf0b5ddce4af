// Running the backend behind a window host, on both systems.
#pragma once

#include "app/host.hpp"
#include "app/key_file_chooser.hpp"
#include "ssh/session_registry.hpp"

namespace qel::window {

// Puts the backend behind a window host and runs it: the command table with
// the task runtime, the session registry (created empty before the window)
// and this platform's password store and Remote Desktop client, and the
// window's key file dialog. Answers the host's exit status. Shared by the
// windows' programs.
int serve_window(Host& host, ssh::SshState& registry, KeyFileChooser& key_files);

}  // namespace qel::window
