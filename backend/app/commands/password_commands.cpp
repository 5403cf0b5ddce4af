// The three saved-password commands: thin decoding over the saved-password store.
#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "credentials/saved_passwords.hpp"

namespace qel::commands {

namespace {

Answer save_server_password(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "save_server_password"};
  auto id = read.text("serverId");
  if (!id) return std::move(id).take_error();
  auto password = read.secret("password");
  if (!password) return std::move(password).take_error();
  auto saved =
      credentials::save_server_password(services.store, id.value(), std::move(password).value());
  if (!saved) return std::move(saved).take_error();
  return nlohmann::json(nullptr);
}

Answer has_server_password(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "has_server_password"};
  auto id = read.text("serverId");
  if (!id) return std::move(id).take_error();
  auto has = credentials::has_server_password(services.store, id.value());
  if (!has) return std::move(has).take_error();
  return nlohmann::json(has.value());
}

Answer delete_server_password(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "delete_server_password"};
  auto id = read.text("serverId");
  if (!id) return std::move(id).take_error();
  auto deleted = credentials::delete_server_password(services.store, id.value());
  if (!deleted) return std::move(deleted).take_error();
  return nlohmann::json(nullptr);
}

}  // namespace

std::vector<CommandSpec> password_commands() {
  return {
      {"save_server_password", save_server_password, {}},
      {"has_server_password", has_server_password, {}},
      {"delete_server_password", delete_server_password, {}},
  };
}

}  // namespace qel::commands
