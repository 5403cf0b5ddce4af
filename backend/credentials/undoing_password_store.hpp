#pragma once

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "credentials/password_store.hpp"

namespace qel::credentials {

// A save or a delete that the store did not answer (a stopped keyring daemon, a
// daemon that died mid-call) has not necessarily failed: its request may already
// be on its way and take effect whenever the store wakes. Its caller was told it
// failed and acts on that (the page keeps the server's saved-password mark as it
// was), so this store makes the failure true: before a save or a delete it reads
// what the server has, and when the call is not answered it keeps that and
// writes it back once the store answers again. Until then every call for that
// server first tries the write-back and fails while it cannot be done, so no
// later call overtakes it; a thread of its own retries in the background, so the
// store does not keep a late effect until the next call.
//
// What is kept is a password's bytes, wiped when written back or at the end.
// Calls run one at a time.
class UndoingPasswordStore final : public PasswordStore {
 public:
  // `call_bound`: how long each background write-back may take.
  UndoingPasswordStore(PasswordStore& inner, std::chrono::milliseconds call_bound);
  ~UndoingPasswordStore() override;
  UndoingPasswordStore(const UndoingPasswordStore&) = delete;
  UndoingPasswordStore& operator=(const UndoingPasswordStore&) = delete;

  std::optional<StoreError> store(std::string_view server_id, const Secret& blob,
                                  Deadline deadline) override;
  StoredPassword ask(std::string_view server_id, Deadline deadline) override;
  std::optional<StoreError> erase(std::string_view server_id, Deadline deadline) override;

  // Whether some server's earlier state still waits to be written back.
  bool unsettled() const;

 private:
  // A server's state before an unanswered call: its bytes, or none saved.
  using Before = std::optional<Secret>;

  // Writes the server's kept state back; an error while the store still does
  // not answer (the state stays kept).
  std::optional<StoreError> write_back(std::string_view server_id, Deadline deadline);
  // Reads the server's state before a change.
  std::optional<StoreError> read_before(std::string_view server_id, Deadline deadline,
                                        Before& before);
  // After a change: keeps `before` when the store did not answer.
  void keep_if_unanswered(std::string_view server_id, const std::optional<StoreError>& error,
                          Before before);
  void retry_in_background();

  PasswordStore& inner_;
  const std::chrono::milliseconds call_bound_;
  mutable std::mutex mutex_;
  std::map<std::string, Before, std::less<>> kept_;
  std::condition_variable closing_changed_;
  bool closing_ = false;
  bool retrying_ = false;
  std::thread retrier_;
};

}  // namespace qel::credentials
