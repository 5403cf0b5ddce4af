#pragma once

#include <libssh2.h>

#include <string>

#include "common/result.hpp"

namespace qel::ssh {

// Logs the session in with the keys of a running SSH agent, after the host key
// has been accepted: the agent that SSH_AUTH_SOCK names on Linux; on Windows
// Pageant, else the OpenSSH agent's named pipe (or what SSH_AUTH_SOCK names).
// Each of the agent's keys is offered in its order until the server takes one;
// the agent only signs, nothing is forwarded to the server.
// Errors: no agent reachable; no key of the agent accepted (or the server takes
// no keys at all).
Result<void> log_in_with_agent(LIBSSH2_SESSION* session, const std::string& username);

}  // namespace qel::ssh
