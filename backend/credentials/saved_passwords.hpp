#pragma once

#include <optional>
#include <string_view>

#include "common/password_choice.hpp"
#include "common/result.hpp"
#include "common/secret.hpp"
#include "credentials/password_store.hpp"

namespace qel::credentials {

// Largest stored password: 1,280 UTF-16 code units, 2,560 bytes.
inline constexpr std::size_t kMaxPasswordBytes = 2560;

// 1 to 64 ASCII letters, digits and "-". Anything else could designate another
// program's password, so it is refused outright.
bool is_valid_server_id(std::string_view server_id);

// Each operation is one call into the store, given up at the deadline.
SavedPasswordRead read_saved_password(PasswordStore& store, std::string_view server_id,
                                      Deadline deadline = kNoDeadline);

Result<void> save_server_password(PasswordStore& store, std::string_view server_id, Secret password,
                                  Deadline deadline = kNoDeadline);
Result<bool> has_server_password(PasswordStore& store, std::string_view server_id,
                                 Deadline deadline = kNoDeadline);
Result<void> delete_server_password(PasswordStore& store, std::string_view server_id,
                                    Deadline deadline = kNoDeadline);

}  // namespace qel::credentials
