/*
 * Fakes the credential store in a map guarded by one mutex, which every public method takes.
 * store, ask and erase first pass through wait_unless_hung, which blocks on the released_
 * condition while the whole store or that server is set to hang, and gives up at the caller's
 * deadline. A save or delete given up that way is queued in late_ and replayed by
 * land_late_changes when hang or hang_server releases it, so tests can see a change land after its
 * caller was told it failed. Counters, the last calling thread and injected errors show what
 * reached the store.
 */
#include "memory_password_store.hpp"

#include <utility>

namespace qel::test {

using credentials::StoreError;
using credentials::StoreErrorKind;

// The caller must hold mutex_. True while the whole store hangs or this server is listed.
bool MemoryPasswordStore::hangs(std::string_view server_id) const {
  return hanging_ || hung_servers_.contains(server_id);
}

// The wait releases the lock, so hung_calls and the setters can run meanwhile. A call that does
// not hang returns true at once, even past its deadline; a hung one returns false at the deadline
// unless it was released by then.
bool MemoryPasswordStore::wait_unless_hung(std::unique_lock<std::mutex>& lock,
                                           std::string_view server_id,
                                           credentials::Deadline deadline) {
  last_thread_ = std::this_thread::get_id();
  const bool hung = hangs(server_id);
  if (hung) ++hung_calls_;
  const bool answered = released_.wait_until(lock, deadline, [&] { return !hangs(server_id); });
  if (hung) --hung_calls_;
  return answered;
}

// Releasing a server that is not listed only wakes the waiters, which re-check and go on waiting.
void MemoryPasswordStore::hang_server(std::string_view server_id, bool hanging) {
  std::lock_guard lock(mutex_);
  if (hanging) {
    hung_servers_.insert(std::string(server_id));
  } else if (auto found = hung_servers_.find(server_id); found != hung_servers_.end()) {
    hung_servers_.erase(found);
    land_late_changes();
  }
  released_.notify_all();
}

int MemoryPasswordStore::hung_calls() const {
  std::lock_guard lock(mutex_);
  return hung_calls_;
}

// Replays in the order the calls were made; changes of servers still hung keep their order for a
// later release.
void MemoryPasswordStore::land_late_changes() {
  std::vector<Late> still;
  for (Late& late : late_) {
    if (hangs(late.server_id)) {
      still.push_back(std::move(late));
    } else {
      apply(late);
    }
  }
  late_ = std::move(still);
}

void MemoryPasswordStore::hang(bool hanging) {
  std::lock_guard lock(mutex_);
  hanging_ = hanging;
  if (!hanging) land_late_changes();
  released_.notify_all();
}

void MemoryPasswordStore::hang_at_next_change() {
  std::lock_guard lock(mutex_);
  hang_at_change_ = true;
}

// A replayed change counts in stores or erases like one answered in time; erasing a missing entry
// here does nothing and reports nothing.
void MemoryPasswordStore::apply(const Late& late) {
  if (late.blob) {
    ++stores_;
    entries_.insert_or_assign(late.server_id, *late.blob);
  } else {
    ++erases_;
    entries_.erase(late.server_id);
  }
}

std::thread::id MemoryPasswordStore::last_call_thread() const {
  std::lock_guard lock(mutex_);
  return last_thread_;
}

std::optional<StoreError> MemoryPasswordStore::store(std::string_view server_id, const Secret& blob,
                                                     credentials::Deadline deadline) {
  std::unique_lock lock(mutex_);
  const auto bytes = blob.bytes();
  // hang_at_next_change turns into a full hang at the first save or delete and is cleared by that
  // call, so it fires once.
  hanging_ = hanging_ || std::exchange(hang_at_change_, false);
  // Judged before waiting: a call whose deadline had already passed was never sent and leaves
  // nothing to land. E.g. hung with a 100 ms deadline, the caller gets the deadline error after
  // 100 ms and the bytes apply on release.
  const bool sent = std::chrono::steady_clock::now() < deadline;
  if (!wait_unless_hung(lock, server_id, deadline)) {
    if (sent)
      late_.push_back(
          {std::string(server_id), std::vector<unsigned char>(bytes.begin(), bytes.end())});
    return credentials::deadline_passed_error();
  }
  // Counted before the injected error, so failed stores count too.
  ++stores_;
  if (store_error_) return store_error_;
  entries_.insert_or_assign(std::string(server_id),
                            std::vector<unsigned char>(bytes.begin(), bytes.end()));
  return std::nullopt;
}

credentials::StoredPassword MemoryPasswordStore::ask(std::string_view server_id,
                                                     credentials::Deadline deadline) {
  std::unique_lock lock(mutex_);
  // Reads are never queued: a given-up ask has no effect to land later.
  if (!wait_unless_hung(lock, server_id, deadline))
    return {credentials::deadline_passed_error(), {}};
  if (ask_error_) return {ask_error_, {}};
  auto it = entries_.find(server_id);
  if (it == entries_.end())
    return {StoreError{StoreErrorKind::not_found, "Element not found."}, {}};
  return {std::nullopt, Secret(it->second.data(), it->second.size())};
}

std::optional<StoreError> MemoryPasswordStore::erase(std::string_view server_id,
                                                     credentials::Deadline deadline) {
  std::unique_lock lock(mutex_);
  hanging_ = hanging_ || std::exchange(hang_at_change_, false);
  const bool sent = std::chrono::steady_clock::now() < deadline;
  if (!wait_unless_hung(lock, server_id, deadline)) {
    if (sent) late_.push_back({std::string(server_id), std::nullopt});
    return credentials::deadline_passed_error();
  }
  // Counted before the injected error and before the lookup, so failed erases count too.
  ++erases_;
  if (erase_error_) return erase_error_;
  auto it = entries_.find(server_id);
  if (it == entries_.end()) return StoreError{StoreErrorKind::not_found, "Element not found."};
  entries_.erase(it);
  return std::nullopt;
}

// Bypasses hangs, injected errors and the counters.
void MemoryPasswordStore::put(std::string_view server_id, std::vector<unsigned char> blob) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(server_id), std::move(blob));
}

std::optional<std::vector<unsigned char>> MemoryPasswordStore::find(
    std::string_view server_id) const {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(server_id);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryPasswordStore::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void MemoryPasswordStore::fail_stores(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  store_error_ = std::move(error);
}
void MemoryPasswordStore::fail_asks(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  ask_error_ = std::move(error);
}
void MemoryPasswordStore::fail_erases(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  erase_error_ = std::move(error);
}

int MemoryPasswordStore::stores() const {
  std::lock_guard lock(mutex_);
  return stores_;
}
int MemoryPasswordStore::erases() const {
  std::lock_guard lock(mutex_);
  return erases_;
}

}  // namespace qel::test
