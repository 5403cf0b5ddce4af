#include "credentials/undoing_password_store.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace qel::credentials {

namespace {

// Background write-backs: soon after the failure (a stopped daemon is often
// resumed within seconds), then less and less often while the store stays away.
constexpr std::chrono::milliseconds kFirstPause{1000};
constexpr std::chrono::milliseconds kLongestPause{15000};

// The store did not answer: what the call did is not known.
bool unanswered(const std::optional<StoreError>& error) {
  return error && error->kind == StoreErrorKind::unavailable;
}

}  // namespace

UndoingPasswordStore::UndoingPasswordStore(PasswordStore& inner,
                                           std::chrono::milliseconds call_bound)
    : inner_(inner), call_bound_(call_bound) {}

UndoingPasswordStore::~UndoingPasswordStore() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  closing_changed_.notify_all();
  if (retrier_.joinable()) retrier_.join();
}

std::optional<StoreError> UndoingPasswordStore::store(std::string_view server_id,
                                                      const Secret& blob, Deadline deadline) {
  std::lock_guard lock(mutex_);
  if (auto error = write_back(server_id, deadline)) return error;
  Before before;
  if (auto error = read_before(server_id, deadline, before)) return error;
  auto error = inner_.store(server_id, blob, deadline);
  keep_if_unanswered(server_id, error, std::move(before));
  return error;
}

StoredPassword UndoingPasswordStore::ask(std::string_view server_id, Deadline deadline) {
  std::lock_guard lock(mutex_);
  if (auto error = write_back(server_id, deadline)) return {std::move(error), {}};
  return inner_.ask(server_id, deadline);
}

std::optional<StoreError> UndoingPasswordStore::erase(std::string_view server_id,
                                                      Deadline deadline) {
  std::lock_guard lock(mutex_);
  if (auto error = write_back(server_id, deadline)) return error;
  Before before;
  if (auto error = read_before(server_id, deadline, before)) return error;
  auto error = inner_.erase(server_id, deadline);
  keep_if_unanswered(server_id, error, std::move(before));
  return error;
}

bool UndoingPasswordStore::unsettled() const {
  std::lock_guard lock(mutex_);
  return !kept_.empty();
}

std::optional<StoreError> UndoingPasswordStore::write_back(std::string_view server_id,
                                                           Deadline deadline) {
  auto kept = kept_.find(server_id);
  if (kept == kept_.end()) return std::nullopt;
  const Before& before = kept->second;
  std::optional<StoreError> error =
      before ? inner_.store(server_id, *before, deadline) : inner_.erase(server_id, deadline);
  // Unanswered again: a late write-back only writes what is kept, so trying
  // again later is safe.
  if (unanswered(error)) return error;
  // Written back, or refused for good (nothing saved to erase is what was
  // wanted; a refusal cannot be helped by waiting): the store answers again.
  kept_.erase(kept);
  return std::nullopt;
}

std::optional<StoreError> UndoingPasswordStore::read_before(std::string_view server_id,
                                                            Deadline deadline, Before& before) {
  StoredPassword stored = inner_.ask(server_id, deadline);
  if (!stored.error) {
    before.emplace(std::move(stored.blob));
    return std::nullopt;
  }
  if (stored.error->kind == StoreErrorKind::not_found) return std::nullopt;
  // Without the state before, an unanswered change could not be undone: no change.
  return stored.error;
}

void UndoingPasswordStore::keep_if_unanswered(std::string_view server_id,
                                              const std::optional<StoreError>& error,
                                              Before before) {
  if (!unanswered(error)) return;
  kept_.insert_or_assign(std::string(server_id), std::move(before));
  if (retrying_ || closing_) return;
  // A finished retrier has given up the lock for good; it only has to end.
  if (retrier_.joinable()) retrier_.join();
  try {
    retrier_ = std::thread([this] { retry_in_background(); });
    retrying_ = true;
  } catch (const std::system_error&) {
    // No thread: the next call for the server writes its state back.
  }
}

void UndoingPasswordStore::retry_in_background() {
  std::unique_lock lock(mutex_);
  auto pause = kFirstPause;
  while (!kept_.empty()) {
    if (closing_changed_.wait_for(lock, pause, [this] { return closing_; })) break;
    const Deadline deadline = std::chrono::steady_clock::now() + call_bound_;
    std::vector<std::string> ids;
    for (const auto& kept : kept_) ids.push_back(kept.first);
    for (const auto& id : ids) write_back(id, deadline);
    pause = std::min(pause * 2, kLongestPause);
  }
  retrying_ = false;
}

}  // namespace qel::credentials
