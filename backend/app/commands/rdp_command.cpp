// open_rdp: decodes the request and hands it to the Remote Desktop launcher.
#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "credentials/saved_passwords.hpp"
#include "rdp/rdp_launcher.hpp"

namespace qel::commands {

namespace {

asio::awaitable<Answer> open_rdp(nlohmann::json args, CommandServices& services) {
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "open_rdp"};
  rdp::RdpRequest request;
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
  auto fullscreen = read.boolean("fullscreen");
  if (!fullscreen) co_return std::move(fullscreen).take_error();

  request.host = std::move(host).value();
  request.port = port.value();
  request.username = std::move(username).value();
  request.password = std::move(password).value();
  request.credential_id = std::move(credential_id).value();
  request.fullscreen = fullscreen.value();

  credentials::PasswordStore& store = services.store;
  auto opened = rdp::open_rdp(
      std::move(request),
      [&store](std::string_view id) { return credentials::read_saved_password(store, id); },
      services.rdp_client);
  if (!opened) co_return std::move(opened).take_error();
  co_return nlohmann::json(nullptr);
}

}  // namespace

CommandSpec rdp_command() {
  return {"open_rdp", {}, open_rdp};
}

}  // namespace qel::commands
