#pragma once

// Saved passwords: one per saved server, kept in the operating system's
// credential store and read back only by the backend itself. This folder holds
// the rules the page relies on (server-id rule, limits, texts) and, behind the
// narrow PasswordStore interface, the platform's store (the Secret Service on
// Linux). Nothing here knows SSH or Remote Desktop.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret.hpp"

namespace qel::credentials {

// What went wrong, independent of the platform.
enum class StoreErrorKind {
  unavailable,  // the store cannot be reached, or it is locked
  not_found,    // no password saved for that server
  too_long,     // the password is longer than the store takes
  failed,       // any other refusal of the store
};

struct StoreError {
  StoreErrorKind kind = StoreErrorKind::failed;
  // The store's own words (for too_long, the whole limit text).
  std::string detail;
};

// A read: the stored bytes, or why there are none.
struct StoredPassword {
  std::optional<StoreError> error;
  Secret blob;
};

// When a call to the store is given up. A store that has not answered by then
// (a hung keyring daemon, an unlock prompt nobody answers) fails the call with
// an unavailable error; a call that reaches the store after its deadline fails
// at once without touching it.
using Deadline = std::chrono::steady_clock::time_point;
inline constexpr Deadline kNoDeadline = Deadline::max();

// The error of a call given up at its deadline.
StoreError deadline_passed_error();

// The platform's place for saved passwords, one per server id. The bytes are the
// password as the rules above encode it; the store keeps them as they are.
// Implementations are safe to call from several threads at once.
class PasswordStore {
 public:
  virtual ~PasswordStore() = default;

  // Stores the bytes for the server, replacing what was there.
  virtual std::optional<StoreError> store(std::string_view server_id, const Secret& blob,
                                          Deadline deadline) = 0;
  // The bytes saved for the server; a missing password is a not_found error.
  virtual StoredPassword ask(std::string_view server_id, Deadline deadline) = 0;
  // Deletes the server's password; a missing one is a not_found error.
  virtual std::optional<StoreError> erase(std::string_view server_id, Deadline deadline) = 0;
};

// The platform's store, linked in per platform.
std::unique_ptr<PasswordStore> make_platform_password_store();

}  // namespace qel::credentials
