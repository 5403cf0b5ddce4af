/*
 * Checks how a request wants to log in and picks the secret for that method. check_login_choice
 * turns the request's fields into a LoginChoice, and choose_login_secret then supplies the
 * password or key passphrase, falling back to a saved one.
 */
#include "ssh/login_method.hpp"

#include <string_view>
#include <utility>

#include "ssh/connect_checks.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

Result<LoginChoice> check_login_choice(const std::optional<std::string>& auth,
                                       const std::optional<std::string>& key_file) {
  if (!auth || *auth == "password") return LoginChoice{};
  if (*auth == "agent") return LoginChoice{LoginMethod::kAgent, {}};
  // Names are compared exactly, so "Key" or "" is refused.
  if (*auth != "key") return fail(std::string(texts::kUnsupportedLoginMethod));
  if (!key_file || key_file->empty()) return fail(std::string(texts::kKeyFileMissing));
  return LoginChoice{LoginMethod::kKey, *key_file};
}

bool uses_secret(LoginMethod method) {
  return method != LoginMethod::kAgent;
}

Result<Secret> choose_login_secret(LoginMethod method, Secret typed,
                                   const std::optional<std::string>& credential_id,
                                   const SavedPasswordReader& read_saved_password) {
  switch (method) {
    case LoginMethod::kPassword:
      return choose_password(std::move(typed), credential_id, read_saved_password);
    case LoginMethod::kKey: {
      // A typed passphrase wins; with no credential to look up, an empty typed one stands for a
      // key without a passphrase.
      if (!typed.empty() || !credential_id) return typed;
      SavedPasswordRead saved = read_saved_password(*credential_id);
      if (saved.error) return std::move(*saved.error);
      // Nothing saved: the key may well have no passphrase.
      if (!saved.password) return Secret{};
      return std::move(*saved.password);
    }
    case LoginMethod::kAgent:
      break;
  }
  // Only the agent method reaches here, and it gets an empty secret; the typed one is not passed
  // on.
  return Secret{};
}

}  // namespace qel::ssh
