#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "credentials/password_store.hpp"

namespace qel::credentials {

// A save or a delete that the store did not answer (a stopped keyring daemon, a
// daemon that died mid-call) has not necessarily failed: its request may already
// be on its way and take effect whenever the store wakes. Its caller was told it
// failed. This store settles such an outcome once the store answers again:
//
// - An unanswered save is undone: before a save it reads what the server has
//   (a password's bytes, or nothing), and when the save is not answered it puts
//   that back. A failed save changes nothing.
// - An unanswered delete is repeated until the store answers. It is never undone:
//   a delete that lands late must not be followed by the old password written
//   back, so nothing is read or kept for a delete. The caller, told it failed,
//   learns from the store afterwards that the password is gone.
//
// Until a server's outcome is settled, every call for that server first tries to
// settle it and fails while it cannot, so no later call overtakes it; a thread of
// its own retries in the background, so the store does not keep a late effect
// until the next call. No store call is made under the lock: a call waits only
// for another call on the same server, and never past its own deadline.
//
// When this store is destroyed, what is still unsettled gets one more attempt,
// all of it within `exit_bound`. It must be destroyed only when no call of its
// own is under way.
//
// What is kept is a password's bytes, wiped when written back or at the end.
class SettlingPasswordStore final : public PasswordStore {
 public:
  // `write_back_bound`: how long each background write-back may take. The
  // attempt at the end takes at most `exit_bound`, counted from the start of
  // the destructor, including a background write-back still under way then
  // (so `write_back_bound` should be no longer than `exit_bound`).
  SettlingPasswordStore(PasswordStore& inner, std::chrono::milliseconds write_back_bound,
                        std::chrono::milliseconds exit_bound);
  ~SettlingPasswordStore() override;
  SettlingPasswordStore(const SettlingPasswordStore&) = delete;
  SettlingPasswordStore& operator=(const SettlingPasswordStore&) = delete;

  std::optional<StoreError> store(std::string_view server_id, const Secret& blob,
                                  Deadline deadline) override;
  StoredPassword ask(std::string_view server_id, Deadline deadline) override;
  std::optional<StoreError> erase(std::string_view server_id, Deadline deadline) override;

  // Whether some server's outcome still waits to be settled.
  bool unsettled() const;

 private:
  // What settles a server's outcome: these bytes stored again (the password an
  // unanswered save replaced), or none (the delete repeated, or the password an
  // unanswered save added to a server that had none deleted).
  using Settling = std::optional<Secret>;

  // The server is in use by one call (or write-back) at a time; the lock is not
  // held while it is. Waits at most until the deadline.
  class Claim;

  // Settles the server's outcome if one waits; an error while the store still
  // does not answer. Called with the server claimed.
  std::optional<StoreError> settle(const std::string& server_id, Deadline deadline);
  // Reads the server's password before a save.
  std::optional<StoreError> read_before(std::string_view server_id, Deadline deadline,
                                        Settling& before);
  // After a change: keeps `settling` when the store did not answer.
  void keep_if_unanswered(const std::string& server_id, const std::optional<StoreError>& error,
                          Settling settling);
  void retry_in_background();
  void settle_at_exit();

  PasswordStore& inner_;
  const std::chrono::milliseconds write_back_bound_;
  const std::chrono::milliseconds exit_bound_;
  mutable std::mutex mutex_;
  std::map<std::string, Settling, std::less<>> unsettled_;
  std::set<std::string, std::less<>> claimed_;
  std::condition_variable released_;
  std::condition_variable closing_changed_;
  bool closing_ = false;
  bool retrying_ = false;
  std::thread retrier_;
};

}  // namespace qel::credentials
