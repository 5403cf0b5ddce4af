// The three saved-password commands: thin decoding over the saved-password store.
// They are task commands: the store is called on the runtime's credential
// thread, never on the thread that delivered the request (the window's) and
// never on a worker, and each call is given up at its deadline.
#include "app/commands/arguments.hpp"
#include "app/commands/command_table.hpp"
#include "app/commands/credential_calls.hpp"
#include "credentials/saved_passwords.hpp"

namespace qel::commands {

namespace {

// The answer when the call could not run on the credential thread: it threw, or the runtime was
// stopping.
Answer call_failed() {
  return fail("命令执行失败：the credential store could not be called");
}

asio::awaitable<Answer> save_server_password(nlohmann::json args, CommandServices& services) {
  // Taken before decoding, so the ten-second bound counts from the request and covers the time
  // spent waiting for the credential thread.
  const credentials::Deadline deadline = credential_deadline();
  // Wipes every string left in the arguments, the server id among them, on each path out, early
  // error returns included; secret() has already wiped the password's own copy.
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "save_server_password"};
  auto id = read.text("serverId");
  if (!id) co_return std::move(id).take_error();
  auto password = read.secret("password");
  if (!password) co_return std::move(password).take_error();
  credentials::PasswordStore& store = services.store;
  // The password sits behind a shared pointer, so moving the call between coroutine frames moves
  // only the pointer, never the Secret; the store call moves it out once.
  auto call = [&store, id = std::move(id).value(),
               password = std::make_shared<Secret>(std::move(password).value()),
               deadline]() -> Answer {
    auto saved = credentials::save_server_password(store, id, std::move(*password), deadline);
    if (!saved) return std::move(saved).take_error();
    return nlohmann::json(nullptr);
  };
  // The call is passed as a named variable, as credential_calls.hpp requires, since it holds the
  // password.
  Answer answer = co_await on_credential_thread(services.runtime, std::move(call), call_failed);
  co_return answer;
}

asio::awaitable<Answer> has_server_password(nlohmann::json args, CommandServices& services) {
  const credentials::Deadline deadline = credential_deadline();
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "has_server_password"};
  auto id = read.text("serverId");
  if (!id) co_return std::move(id).take_error();
  credentials::PasswordStore& store = services.store;
  auto call = [&store, id = std::move(id).value(), deadline]() -> Answer {
    // Answers with the store's boolean for this id.
    auto has = credentials::has_server_password(store, id, deadline);
    if (!has) return std::move(has).take_error();
    return nlohmann::json(has.value());
  };
  Answer answer = co_await on_credential_thread(services.runtime, std::move(call), call_failed);
  co_return answer;
}

asio::awaitable<Answer> delete_server_password(nlohmann::json args, CommandServices& services) {
  const credentials::Deadline deadline = credential_deadline();
  WipeOnExit wipe_args(args);
  ArgumentReader read{args, "delete_server_password"};
  auto id = read.text("serverId");
  if (!id) co_return std::move(id).take_error();
  credentials::PasswordStore& store = services.store;
  // services.store is the table's settling store: a delete the keyring leaves unanswered is
  // repeated in the background.
  auto call = [&store, id = std::move(id).value(), deadline]() -> Answer {
    auto deleted = credentials::delete_server_password(store, id, deadline);
    if (!deleted) return std::move(deleted).take_error();
    return nlohmann::json(nullptr);
  };
  Answer answer = co_await on_credential_thread(services.runtime, std::move(call), call_failed);
  co_return answer;
}

}  // namespace

std::vector<CommandSpec> password_commands() {
  // Task bodies sit in the second slot, so the table runs each on its workers.
  return {
      {"save_server_password", {}, save_server_password},
      {"has_server_password", {}, has_server_password},
      {"delete_server_password", {}, delete_server_password},
  };
}

}  // namespace qel::commands
