#include "app/commands/command_table.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/commands/arguments.hpp"
#include "app/commands/credential_calls.hpp"
#include "common/utf8.hpp"

namespace qel::commands {

CommandTable::CommandTable(CommandServices services)
    : store_(std::make_unique<credentials::SettlingPasswordStore>(
          services.store, kCredentialWriteBackBound, kCredentialExitBound)),
      services_{services.registry, std::move(services.events), services.runtime,
                *store_,           services.rdp_client,        services.key_files} {
  specs_.push_back(connect_command());
  for (auto& command : session_commands()) specs_.push_back(std::move(command));
  for (auto& command : password_commands()) specs_.push_back(std::move(command));
  specs_.push_back(rdp_command());
  specs_.push_back(key_file_command());
}

CommandTable::~CommandTable() {
  // A command still running (a store call on the credential thread above all)
  // uses this table and its store: it ends before either goes. The store's
  // owner outlives the table.
  services_.runtime.stop();
  store_.reset();
}

std::vector<std::string_view> CommandTable::names() const {
  std::vector<std::string_view> out;
  for (const auto& command : specs_) out.push_back(command.name);
  return out;
}

namespace {

std::string describe_exception(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

}  // namespace

bool CommandTable::dispatch(std::string_view name, nlohmann::json args, Reply reply) {
  const CommandSpec* command = nullptr;
  for (const auto& candidate : specs_)
    if (candidate.name == name) command = &candidate;
  if (command == nullptr) {
    wipe_strings(args);
    return false;
  }

  if (command->inline_body) {
    Answer answer = [&]() -> Answer {
      try {
        return command->inline_body(args, services_);
      } catch (const std::exception& e) {
        return fail("命令执行失败：" + std::string(e.what()));
      }
    }();
    wipe_strings(args);
    reply(std::move(answer));
    return true;
  }

  // The reply is shared between the coroutine and its completion handler (or a
  // replying body and its failure); only the first of them to get there answers.
  auto once = std::make_shared<Reply>(std::move(reply));
  auto answer_once = [once](Answer answer) {
    if (*once) {
      auto r = std::move(*once);
      *once = nullptr;
      r(std::move(answer));
    }
  };

  if (command->replying_body) {
    try {
      command->replying_body(args, services_, answer_once);
    } catch (const std::exception& e) {
      answer_once(fail("命令执行失败：" + std::string(e.what())));
    }
    wipe_strings(args);
    return true;
  }
  asio::co_spawn(
      services_.runtime.workers(),
      [command, this, args = std::move(args), answer_once]() mutable -> asio::awaitable<void> {
        Answer answer = co_await command->task_body(std::move(args), services_);
        answer_once(std::move(answer));
      },
      [answer_once](std::exception_ptr error) {
        if (error) answer_once(fail("命令执行失败：" + describe_exception(error)));
      });
  return true;
}

void CommandTable::page_gone() noexcept {
  // A broken registry has nothing left to end.
  try {
    (void)services_.registry.take_current();
  } catch (...) {
  }
}

std::string unknown_command_text(std::string_view name) {
  // The name comes from the sender and may be as long as a whole request line:
  // a prefix is enough to recognise a mistyped name, and the answer stays small.
  // Cut before the first character that would not fit whole, never inside one.
  std::size_t shown = 0;
  while (shown < name.size()) {
    const std::size_t next = shown + decode_utf8(name, shown).length;
    if (next > kShownCommandNameBytes) break;
    shown = next;
  }
  return "unknown command `" + std::string(name.substr(0, shown)) + "`";
}

}  // namespace qel::commands
