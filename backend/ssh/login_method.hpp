#pragma once

#include <optional>
#include <string>

#include "common/password_choice.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel::ssh {

// How the session proves who the user is, once the host key is trusted.
enum class LoginMethod {
  kPassword,  // the password method (or its keyboard-interactive prompt)
  kKey,       // a private key file, with its passphrase when it has one
  kAgent,     // the keys of a running SSH agent, which signs for us
};

// The method and the key file of a request, checked.
struct LoginChoice {
  LoginMethod method = LoginMethod::kPassword;
  std::string key_file;  // the path as sent; empty unless the method is kKey
};

// `auth` as the page sends it: absent (or null) is a password login, as every
// request was before keys existed; "password", "key" and "agent" name the
// methods exactly, anything else is refused. A key login needs a key file.
Result<LoginChoice> check_login_choice(const std::optional<std::string>& auth,
                                       const std::optional<std::string>& key_file);

// Whether the method uses the request's password (for a key: the passphrase),
// and so may read a saved one.
bool uses_secret(LoginMethod method);

// The secret the login uses. A password login needs one, typed or saved. A key's
// passphrase may be empty (a key without one): the typed one, else the saved
// one, else none. An agent login uses none; the typed text is dropped (wiped).
Result<Secret> choose_login_secret(LoginMethod method, Secret typed,
                                   const std::optional<std::string>& credential_id,
                                   const SavedPasswordReader& read_saved_password);

}  // namespace qel::ssh
