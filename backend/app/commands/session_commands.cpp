// The commands that steer the current SSH session through the registry. None
// touches the network: each compares the id and queues one command.
#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"

namespace qel::commands {

namespace {

Answer to_answer(Result<void> result) {
  if (!result) return std::move(result).take_error();
  return nlohmann::json(nullptr);
}

Answer start_ssh_session(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "start_ssh_session"};
  auto id = read.text("sessionId");
  if (!id) return std::move(id).take_error();
  return to_answer(services.registry.post(id.value(), ssh::StartCommand{}));
}

Answer send_ssh_input(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "send_ssh_input"};
  auto id = read.text("sessionId");
  if (!id) return std::move(id).take_error();
  auto data = read.text("data");
  if (!data) return std::move(data).take_error();
  return to_answer(services.registry.post(id.value(), ssh::InputCommand{std::move(data).value()}));
}

Answer resize_ssh_terminal(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "resize_ssh_terminal"};
  auto id = read.text("sessionId");
  if (!id) return std::move(id).take_error();
  auto cols = read.u32("cols");
  if (!cols) return std::move(cols).take_error();
  auto rows = read.u32("rows");
  if (!rows) return std::move(rows).take_error();
  return to_answer(
      services.registry.post(id.value(), ssh::ResizeCommand{cols.value(), rows.value()}));
}

// The page has drawn `bytes` more bytes of the session's output (decoded
// ssh-output data); the session reads on while less than its limit is undrawn.
Answer ack_ssh_output(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "ack_ssh_output"};
  auto id = read.text("sessionId");
  if (!id) return std::move(id).take_error();
  auto bytes = read.u32("bytes");
  if (!bytes) return std::move(bytes).take_error();
  return to_answer(services.registry.post(id.value(), ssh::AckCommand{bytes.value()}));
}

Answer disconnect_ssh(nlohmann::json& args, CommandServices& services) {
  ArgumentReader read{args, "disconnect_ssh"};
  auto id = read.text("sessionId");
  if (!id) return std::move(id).take_error();
  return to_answer(services.registry.remove(id.value()));
}

}  // namespace

std::vector<CommandSpec> session_commands() {
  return {
      {"start_ssh_session", start_ssh_session, {}},     {"send_ssh_input", send_ssh_input, {}},
      {"resize_ssh_terminal", resize_ssh_terminal, {}}, {"ack_ssh_output", ack_ssh_output, {}},
      {"disconnect_ssh", disconnect_ssh, {}},
  };
}

}  // namespace qel::commands
