/*
 * Reads a server's saved password on the runtime's credential thread ahead of a connect or Remote
 * Desktop launch, then hands the result to the subsystem through a reader that gives it up once
 * instead of calling the store again.
 */
#include "app/commands/saved_password_read.hpp"

#include <utility>

#include "app/commands/credential_calls.hpp"
#include "credentials/saved_passwords.hpp"

namespace qel::commands {

asio::awaitable<SavedPasswordRead> read_saved_password(CommandServices& services,
                                                       std::string server_id) {
  const credentials::Deadline deadline = credential_deadline();
  credentials::PasswordStore& store = services.store;
  auto call = [&store, server_id = std::move(server_id), deadline] {
    return credentials::read_saved_password(store, server_id, deadline);
  };
  auto failed = [] {
    return SavedPasswordRead{fail("读取已保存密码失败：the credential store could not be called"),
                             std::nullopt};
  };
  SavedPasswordRead read = co_await on_credential_thread(services.runtime, std::move(call), failed);
  co_return read;
}

// The reader borrows the caller's optional, which must outlive it; a second call finds it reset
// and gets an error.
SavedPasswordReader read_once(std::optional<SavedPasswordRead>& read) {
  return [&read](std::string_view) -> SavedPasswordRead {
    if (!read) return {fail("读取已保存密码失败：the password was not read"), std::nullopt};
    SavedPasswordRead out = std::move(*read);
    read.reset();
    return out;
  };
}

}  // namespace qel::commands
