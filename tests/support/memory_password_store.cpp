#include "memory_password_store.hpp"

namespace qel::test {

using credentials::StoreError;
using credentials::StoreErrorKind;

std::optional<StoreError> MemoryPasswordStore::store(std::string_view server_id,
                                                     const Secret& blob) {
  std::lock_guard lock(mutex_);
  ++stores_;
  if (store_error_) return store_error_;
  const auto bytes = blob.bytes();
  entries_.insert_or_assign(std::string(server_id),
                            std::vector<unsigned char>(bytes.begin(), bytes.end()));
  return std::nullopt;
}

credentials::StoredPassword MemoryPasswordStore::ask(std::string_view server_id) {
  std::lock_guard lock(mutex_);
  if (ask_error_) return {ask_error_, {}};
  auto it = entries_.find(server_id);
  if (it == entries_.end()) return {StoreError{StoreErrorKind::not_found, "Element not found."}, {}};
  return {std::nullopt, Secret(it->second.data(), it->second.size())};
}

std::optional<StoreError> MemoryPasswordStore::erase(std::string_view server_id) {
  std::lock_guard lock(mutex_);
  ++erases_;
  if (erase_error_) return erase_error_;
  auto it = entries_.find(server_id);
  if (it == entries_.end()) return StoreError{StoreErrorKind::not_found, "Element not found."};
  entries_.erase(it);
  return std::nullopt;
}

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
