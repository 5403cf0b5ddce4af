#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "common/secret.hpp"

namespace qel {

// Outcome of reading a server's saved password: an error text, or the password,
// or neither (no password saved for that server).
struct SavedPasswordRead {
  std::optional<Error> error;
  std::optional<Secret> password;
};

// Reads the saved password of a server id. The subsystems that log in receive
// one of these; only the credential store knows where passwords live.
using SavedPasswordReader = std::function<SavedPasswordRead(std::string_view server_id)>;

// The texts a subsystem answers when there is no password to use.
struct PasswordChoiceTexts {
  std::string_view none_typed;  // empty password and no server id
  std::string_view none_saved;  // a server id without a saved password
};

// A typed password wins and is used exactly as typed; otherwise the saved one of
// the server id, if there is one. A store error is answered unchanged.
Result<Secret> choose_password(Secret typed, const std::optional<std::string>& server_id,
                               const SavedPasswordReader& read_saved, PasswordChoiceTexts texts);

}  // namespace qel
