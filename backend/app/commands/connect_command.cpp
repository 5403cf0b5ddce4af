// connect_ssh: decodes the request and hands it to the SSH connect routine.
#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/saved_password_read.hpp"
#include "ssh/connect.hpp"
#include "ssh/connect_checks.hpp"
#include "ssh/login_method.hpp"

namespace qel::commands {

namespace {

asio::awaitable<Answer> connect_ssh(nlohmann::json args, CommandServices& services) {
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "connect_ssh"};
  ssh::ConnectRequest request;
  auto host = read.text("host");
  if (!host) co_return std::move(host).take_error();
  auto port = read.u16("port");
  if (!port) co_return std::move(port).take_error();
  auto username = read.text("username");
  if (!username) co_return std::move(username).take_error();
  auto password = read.secret("password");
  if (!password) co_return std::move(password).take_error();
  auto credential_id = read.optional_text("credentialId");
  if (!credential_id) co_return std::move(credential_id).take_error();
  auto fingerprint = read.optional_text("trustedFingerprint");
  if (!fingerprint) co_return std::move(fingerprint).take_error();
  auto cols = read.u32("cols");
  if (!cols) co_return std::move(cols).take_error();
  auto rows = read.u32("rows");
  if (!rows) co_return std::move(rows).take_error();
  // Pages from before keys existed send neither: a password login.
  auto auth = read.optional_text("auth");
  if (!auth) co_return std::move(auth).take_error();
  auto key_file = read.optional_text("keyFile");
  if (!key_file) co_return std::move(key_file).take_error();

  request.host = std::move(host).value();
  request.port = port.value();
  request.username = std::move(username).value();
  request.password = std::move(password).value();
  request.credential_id = std::move(credential_id).value();
  request.trusted_fingerprint = std::move(fingerprint).value();
  request.cols = cols.value();
  request.rows = rows.value();
  request.auth = std::move(auth).value();
  request.key_file = std::move(key_file).value();

  // A saved password (or a key's saved passphrase) is read on the credential
  // thread, after the checks that come before it, so that a refused request
  // never touches the keyring. An agent login has no use for one.
  std::optional<SavedPasswordRead> saved;
  if (request.password.empty() && request.credential_id) {
    if (auto checked = ssh::check_connect_target(request.host, request.username, request.port);
        !checked)
      co_return std::move(checked).take_error();
    auto login = ssh::check_login_choice(request.auth, request.key_file);
    if (!login) co_return std::move(login).take_error();
    if (ssh::uses_secret(login.value().method)) {
      std::string server_id = *request.credential_id;
      saved = co_await read_saved_password(services, std::move(server_id));
    }
  }
  ssh::ConnectServices connect_services{services.registry, services.events,
                                        services.runtime.blocking(), read_once(saved)};
  auto session_id = co_await ssh::connect_ssh(std::move(request), std::move(connect_services));
  if (!session_id) co_return std::move(session_id).take_error();
  co_return nlohmann::json(std::move(session_id).value());
}

}  // namespace

CommandSpec connect_command() {
  return {"connect_ssh", {}, connect_ssh};
}

}  // namespace qel::commands
