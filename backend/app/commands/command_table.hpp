#pragma once

// The command layer: the table of backend commands, their argument decoding, the
// request parser both hosts share, the task runtime and the interface a host
// implements. The only floor that knows JSON and every subsystem; it knows no
// host.

#include <asio/awaitable.hpp>
#include <cstddef>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "app/key_file_chooser.hpp"
#include "app/task_runtime.hpp"
#include "common/event_sink.hpp"
#include "common/result.hpp"
#include "credentials/password_store.hpp"
#include "credentials/settling_password_store.hpp"
#include "rdp/rdp_client.hpp"
#include "ssh/session_registry.hpp"

namespace qel::commands {

// A command's answer: a JSON value (null, boolean or text) or one error text.
using Answer = Result<nlohmann::json>;
// Called exactly once per handled request, on the delivering thread for inline
// commands and on a worker thread for task commands.
using Reply = std::function<void(Answer)>;

// What command bodies reach: the session registry, the event sink, the runtime
// and the platform's password store and Remote Desktop client, and the window's
// key file dialog (none without a window).
struct CommandServices {
  ssh::SshState& registry;
  EventSinkPtr events;
  // Stopped by the table when it goes: the table's commands run on it.
  TaskRuntime& runtime;
  credentials::PasswordStore& store;
  rdp::RdpClient& rdp_client;
  KeyFileChooser* key_files = nullptr;
};

// One row of the table. Inline bodies run on the delivering thread; task bodies
// run on the runtime's workers. Both decode their own arguments first. Replying
// bodies are inline bodies whose answer waits on the user: they run on the
// delivering thread and answer through the reply, then or later, exactly once.
struct CommandSpec {
  std::string_view name;
  std::function<Answer(nlohmann::json& args, CommandServices& services)> inline_body;
  std::function<asio::awaitable<Answer>(nlohmann::json args, CommandServices& services)> task_body;
  std::function<void(nlohmann::json& args, CommandServices& services, Reply reply)> replying_body =
      {};
};

std::vector<CommandSpec> session_commands();
CommandSpec connect_command();
std::vector<CommandSpec> password_commands();
CommandSpec rdp_command();
CommandSpec key_file_command();

// The backend commands.
class CommandTable {
 public:
  explicit CommandTable(CommandServices services);
  // Stops the runtime first (its threads run this table's commands on its
  // store), then gives what the store has not settled its last attempt.
  ~CommandTable();
  CommandTable(const CommandTable&) = delete;
  CommandTable& operator=(const CommandTable&) = delete;

  // False when no command has this name; reply is then not called and the host
  // answers with its own error.
  bool dispatch(std::string_view name, nlohmann::json args, Reply reply);

  // The page that owns the sessions has gone away (reloaded, crashed, closed, or
  // the end of qel-bridge's input): the current session ends the way a
  // disconnect ends it, and "disconnected" follows. Cheap; callable from the
  // host's main thread.
  void page_gone() noexcept;

  // Names in table order.
  std::vector<std::string_view> names() const;

 private:
  // The commands reach the given store through this one: a save that the store
  // leaves unanswered is undone once it answers again, a delete is repeated.
  std::unique_ptr<credentials::SettlingPasswordStore> store_;
  CommandServices services_;
  std::vector<CommandSpec> specs_;
};

// The shell's answer to a name that matches no command: "unknown command `<name>`"
// with at most the first kShownCommandNameBytes bytes of the name, cut between
// two UTF-8 characters.
inline constexpr std::size_t kShownCommandNameBytes = 64;
std::string unknown_command_text(std::string_view name);

}  // namespace qel::commands
