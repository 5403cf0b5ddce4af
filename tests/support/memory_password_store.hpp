#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "credentials/password_store.hpp"

namespace qel::test {

// A password store in memory, with the semantics of the real one (one entry per
// server id, a missing entry is not_found), plus injected failures.
class MemoryPasswordStore final : public credentials::PasswordStore {
 public:
  std::optional<credentials::StoreError> store(std::string_view server_id, const Secret& blob,
                                               credentials::Deadline deadline) override;
  credentials::StoredPassword ask(std::string_view server_id,
                                  credentials::Deadline deadline) override;
  std::optional<credentials::StoreError> erase(std::string_view server_id,
                                               credentials::Deadline deadline) override;

  // Puts bytes as another program could have written them.
  void put(std::string_view server_id, std::vector<unsigned char> blob);
  std::optional<std::vector<unsigned char>> find(std::string_view server_id) const;
  std::size_t size() const;

  // The next calls of that operation fail with this error until cleared.
  void fail_stores(std::optional<credentials::StoreError> error);
  void fail_asks(std::optional<credentials::StoreError> error);
  void fail_erases(std::optional<credentials::StoreError> error);

  // From now on every call hangs like a stopped keyring daemon: it answers only
  // at its deadline, with the store's deadline error, until released. As with
  // the daemon, whose requests wait in its queue, a save or delete given up
  // that way still takes effect on release, in the order they were made (one
  // that came after its deadline was never sent and does not).
  void hang(bool hanging);
  // Hangs from the next save or delete on (the calls before it are answered): a
  // daemon stopped between a read and the change that follows it.
  void hang_at_next_change();
  // Hangs one server's calls only (other servers' are answered) until released;
  // on release its given-up changes land, in order.
  void hang_server(std::string_view server_id, bool hanging);
  // How many calls hang right now.
  int hung_calls() const;
  // The thread of the latest call.
  std::thread::id last_call_thread() const;

  int stores() const;
  int erases() const;

 private:
  // Waits while the server's calls hang; false when the deadline came first.
  bool wait_unless_hung(std::unique_lock<std::mutex>& lock, std::string_view server_id,
                        credentials::Deadline deadline);
  bool hangs(std::string_view server_id) const;

  // A save (with bytes) or delete (without) that was given up while hanging.
  struct Late {
    std::string server_id;
    std::optional<std::vector<unsigned char>> blob;
  };
  void apply(const Late& late);
  // Applies the given-up changes of every server that no longer hangs.
  void land_late_changes();

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<unsigned char>, std::less<>> entries_;
  std::vector<Late> late_;
  std::optional<credentials::StoreError> store_error_, ask_error_, erase_error_;
  std::condition_variable released_;
  bool hanging_ = false;
  bool hang_at_change_ = false;
  std::set<std::string, std::less<>> hung_servers_;
  int hung_calls_ = 0;
  std::thread::id last_thread_;
  int stores_ = 0;
  int erases_ = 0;
};

}  // namespace qel::test
