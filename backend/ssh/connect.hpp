#pragma once

// SSH sessions: the connect routine and its checks, the host-key policy, the
// registry of the one current session (SshState), the session's command queue,
// the narrow channel interface with its libssh2 implementation, and the session
// thread that pumps terminal bytes. Depends on common/ only: saved passwords
// arrive through a reader, events leave through an EventSink.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "common/password_choice.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "ssh/session_registry.hpp"

namespace qel::ssh {

// The page's connection request, decoded.
struct ConnectRequest {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  Secret password;
  std::optional<std::string> credential_id;
  std::optional<std::string> trusted_fingerprint;
  std::uint32_t cols = 0;
  std::uint32_t rows = 0;
  // The login method ("password" when absent) and, for "key", the key file.
  std::optional<std::string> auth;
  std::optional<std::string> key_file;
};

// What connect_ssh needs from the rest of the program.
struct ConnectServices {
  SshState& registry;
  EventSinkPtr events;
  // The pool for blocking work (resolve, connect, handshake, login).
  asio::any_io_executor blocking;
  // Reads a server's saved password by id.
  SavedPasswordReader read_saved_password;
};

// Checks the request, ends the current session, opens a shell on the blocking pool
// and registers the new session. Answers the new session id or one error text.
// Runs on a task worker; never blocks it.
asio::awaitable<Result<std::string>> connect_ssh(ConnectRequest request, ConnectServices services);

}  // namespace qel::ssh
