#include "ssh/open_shell.hpp"

#include <string_view>

#include "ssh/agent_login.hpp"
#include "ssh/algorithms.hpp"
#include "ssh/host_key.hpp"
#include "ssh/key_login.hpp"
#include "ssh/library_error.hpp"
#include "ssh/login_banner.hpp"
#include "ssh/password_login.hpp"
#include "ssh/ssh_texts.hpp"
#include "ssh/terminal_size.hpp"
#include "ssh/wiping_library_memory.hpp"

namespace qel::ssh {

namespace {

// Window and packet sizes of the session channel.
constexpr unsigned kChannelWindow = 2 * 1024 * 1024;
constexpr unsigned kChannelPacket = 32 * 1024;
// libssh2's blocking calls wait with poll() and ignore the socket timeouts; this
// bounds every step of the blocking phase, so a server that accepts the TCP
// connection and then stays silent cannot hang the connect.
constexpr long kLibraryTimeoutMs = 15000;

constexpr std::string_view kTerminalType = "xterm-256color";
constexpr std::string_view kChannelType = "session";
constexpr std::string_view kShellRequest = "shell";

Error library_failure(std::string_view lead, LIBSSH2_SESSION* session, int code) {
  return fail(std::string(lead) + library_error_text(session, code));
}

Result<void> log_in(LIBSSH2_SESSION* session, ConnectJob& job) {
  switch (job.login.method) {
    case LoginMethod::kPassword:
      return log_in_with_password(session, job.username, job.password);
    case LoginMethod::kKey:
      return log_in_with_key(session, job.username, job.login.key_file, job.password);
    case LoginMethod::kAgent:
      break;
  }
  job.password.wipe_now();
  return log_in_with_agent(session, job.username);
}

}  // namespace

Result<OpenShell> open_ssh_shell(ConnectJob& job) {
  ensure_libssh2_initialised();

  auto socket = connect_tcp(job.host, job.port);
  if (!socket) return std::move(socket).take_error();

  LIBSSH2_SESSION* raw = libssh2_session_init_ex(wiping_library_alloc, wiping_library_free,
                                                 wiping_library_realloc, nullptr);
  if (raw == nullptr)
    return fail(std::string(texts::kSessionCreateFailed) +
                format_library_error(LIBSSH2_ERROR_ALLOC, 0, std::nullopt));
  auto session = std::make_shared<SshSession>(raw, std::move(socket).value());
  libssh2_session_set_blocking(raw, 1);
  libssh2_session_set_timeout(raw, kLibraryTimeoutMs);
  if (auto offered = offer_modern_algorithms(raw); !offered) return std::move(offered).take_error();

  if (const int rc = libssh2_session_handshake(raw, session->socket()); rc != 0)
    return fail(handshake_failure_text(raw, rc));

  // The host key is judged before any authentication: a password never reaches a
  // server whose key the user has not accepted.
  const auto* hash = reinterpret_cast<const unsigned char*>(
      libssh2_hostkey_hash(raw, LIBSSH2_HOSTKEY_HASH_SHA256));
  if (auto trusted = decide_host_key(hash, job.trusted_fingerprint); !trusted) {
    job.password.wipe_now();
    return std::move(trusted).take_error();
  }

  if (auto login = log_in(raw, job); !login) return std::move(login).take_error();
  if (libssh2_userauth_authenticated(raw) == 0) return fail(std::string(texts::kNotAuthenticated));
  std::string banner = login_banner(raw);

  LIBSSH2_CHANNEL* channel_raw =
      libssh2_channel_open_ex(raw, kChannelType.data(), static_cast<unsigned>(kChannelType.size()),
                              kChannelWindow, kChannelPacket, nullptr, 0);
  if (channel_raw == nullptr)
    return library_failure(texts::kChannelFailed, raw, libssh2_session_last_errno(raw));
  auto channel = std::make_shared<SshChannel>(session, channel_raw);

  // The wire carries 32-bit sizes; libssh2 takes them as int and sends the bits.
  const int width = static_cast<int>(bounded_cols(job.cols));
  const int height = static_cast<int>(bounded_rows(job.rows));
  if (const int rc = libssh2_channel_request_pty_ex(channel_raw, kTerminalType.data(),
                                                    static_cast<unsigned>(kTerminalType.size()), "",
                                                    0, width, height, 0, 0);
      rc != 0)
    return library_failure(texts::kPtyFailed, raw, rc);

  if (const int rc =
          libssh2_channel_process_startup(channel_raw, kShellRequest.data(),
                                          static_cast<unsigned>(kShellRequest.size()), nullptr, 0);
      rc != 0)
    return library_failure(texts::kShellFailed, raw, rc);

  libssh2_session_set_blocking(raw, 0);
  return OpenShell{std::move(session), std::move(channel), std::move(banner)};
}

}  // namespace qel::ssh
