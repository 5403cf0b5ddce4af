#include "credentials/settling_password_store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace qel::credentials {

namespace {

using Clock = std::chrono::steady_clock;

// Background write-backs: soon after the failure (a stopped daemon is often
// resumed within seconds), then less and less often while the store stays away.
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kLongestPause{15000};

// The store did not answer: what the call did is not known.
bool unanswered(const std::optional<StoreError>& error) {
  return error && error->kind == StoreErrorKind::unavailable;
}

}  // namespace

class SettlingPasswordStore::Claim {
 public:
  Claim(SettlingPasswordStore& owner, std::string_view server_id, Deadline deadline)
      : owner_(owner), server_id_(server_id) {
    std::unique_lock lock(owner_.mutex_);
    auto free = [this] { return !owner_.claimed_.contains(server_id_); };
    if (deadline == kNoDeadline) {
      owner_.released_.wait(lock, free);
    } else if (!owner_.released_.wait_until(lock, deadline, free)) {
      return;
    }
    owner_.claimed_.insert(server_id_);
    held_ = true;
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  ~Claim() {
    if (!held_) return;
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.claimed_.erase(server_id_);
    }
    owner_.released_.notify_all();
  }

  bool held() const { return held_; }
  const std::string& server_id() const { return server_id_; }

 private:
  SettlingPasswordStore& owner_;
  const std::string server_id_;
  bool held_ = false;
};

SettlingPasswordStore::SettlingPasswordStore(PasswordStore& inner,
                                             std::chrono::milliseconds write_back_bound,
                                             std::chrono::milliseconds exit_bound)
    : inner_(inner), write_back_bound_(write_back_bound), exit_bound_(exit_bound) {}

SettlingPasswordStore::~SettlingPasswordStore() {
  settle_at_exit();
}

std::optional<StoreError> SettlingPasswordStore::store(std::string_view server_id,
                                                       const Secret& blob, Deadline deadline) {
  const Claim claim(*this, server_id, deadline);
  if (!claim.held()) return deadline_passed_error();
  if (auto error = settle(claim.server_id(), deadline)) return error;
  Settling before;
  if (auto error = read_before(server_id, deadline, before)) return error;
  auto error = inner_.store(server_id, blob, deadline);
  keep_if_unanswered(claim.server_id(), error, std::move(before));
  return error;
}

StoredPassword SettlingPasswordStore::ask(std::string_view server_id, Deadline deadline) {
  const Claim claim(*this, server_id, deadline);
  if (!claim.held()) return {deadline_passed_error(), {}};
  if (auto error = settle(claim.server_id(), deadline)) return {std::move(error), {}};
  return inner_.ask(server_id, deadline);
}

std::optional<StoreError> SettlingPasswordStore::erase(std::string_view server_id,
                                                       Deadline deadline) {
  const Claim claim(*this, server_id, deadline);
  if (!claim.held()) return deadline_passed_error();
  if (auto error = settle(claim.server_id(), deadline)) return error;
  auto error = inner_.erase(server_id, deadline);
  // Settled by deleting again: what was there before is not needed.
  keep_if_unanswered(claim.server_id(), error, std::nullopt);
  return error;
}

bool SettlingPasswordStore::unsettled() const {
  std::lock_guard lock(mutex_);
  return !unsettled_.empty();
}

std::optional<StoreError> SettlingPasswordStore::settle(const std::string& server_id,
                                                        Deadline deadline) {
  const Secret* put_back = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto found = unsettled_.find(server_id);
    if (found == unsettled_.end()) return std::nullopt;
    // The server is claimed: nobody else changes or drops its entry meanwhile,
    // and other servers' entries coming and going leave this one in place.
    if (found->second) put_back = &*found->second;
  }
  std::optional<StoreError> error =
      put_back ? inner_.store(server_id, *put_back, deadline) : inner_.erase(server_id, deadline);
  // Unanswered again: settling only writes what the server is to end with, so
  // trying again later is safe.
  if (unanswered(error)) return error;
  // Settled, or refused for good (nothing saved to delete is what was wanted; a
  // refusal cannot be helped by waiting): the store answers again. The kept
  // bytes are wiped with the entry.
  std::lock_guard lock(mutex_);
  unsettled_.erase(server_id);
  return std::nullopt;
}

std::optional<StoreError> SettlingPasswordStore::read_before(std::string_view server_id,
                                                             Deadline deadline, Settling& before) {
  StoredPassword stored = inner_.ask(server_id, deadline);
  if (!stored.error) {
    before.emplace(std::move(stored.blob));
    return std::nullopt;
  }
  if (stored.error->kind == StoreErrorKind::not_found) return std::nullopt;
  // Without the state before, an unanswered save could not be undone: no change.
  return stored.error;
}

void SettlingPasswordStore::keep_if_unanswered(const std::string& server_id,
                                               const std::optional<StoreError>& error,
                                               Settling settling) {
  if (!unanswered(error)) return;
  std::lock_guard lock(mutex_);
  unsettled_.insert_or_assign(server_id, std::move(settling));
  if (retrying_ || closing_) return;
  // A finished retrier has given up the lock for good; it only has to end.
  if (retrier_.joinable()) retrier_.join();
  try {
    retrier_ = std::thread([this] { retry_in_background(); });
    retrying_ = true;
  } catch (const std::system_error&) {
    // No thread: the next call for the server settles it.
  }
}

void SettlingPasswordStore::retry_in_background() {
  std::unique_lock lock(mutex_);
  auto pause = kFirstPause;
  while (!unsettled_.empty()) {
    if (closing_changed_.wait_for(lock, pause, [this] { return closing_; })) break;
    std::vector<std::string> ids;
    for (const auto& entry : unsettled_) ids.push_back(entry.first);
    for (const auto& id : ids) {
      if (closing_) break;
      // A call for the server settles it itself; one settled meanwhile is done.
      if (claimed_.contains(id) || !unsettled_.contains(id)) continue;
      claimed_.insert(id);
      lock.unlock();
      settle(id, Clock::now() + write_back_bound_);
      lock.lock();
      claimed_.erase(id);
      released_.notify_all();
    }
    pause = std::min(pause * 2, kLongestPause);
  }
  retrying_ = false;
}

void SettlingPasswordStore::settle_at_exit() {
  const Deadline deadline = Clock::now() + exit_bound_;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  closing_changed_.notify_all();
  // A write-back under way ends by its own bound, within the exit's.
  if (retrier_.joinable()) retrier_.join();
  std::vector<std::string> ids;
  for (const auto& entry : unsettled_) ids.push_back(entry.first);
  // One attempt each while time is left; what is still unsettled then stays
  // as the store has it.
  for (const auto& id : ids) {
    if (Clock::now() >= deadline) break;
    settle(id, deadline);
  }
}

}  // namespace qel::credentials
