/*
 * An in-memory CredentialStore for tests that keeps one record per kind and target in a map, with
 * a single mutex taken by every method so that test bodies and other threads can use it at once.
 * write and remove count each attempt and check their injected error before they touch the map,
 * while read only checks its own injected error. put and find skip both the counters and the
 * injected failures, so tests can seed and inspect records as an outside program would.
 */
#include "memory_credential_store.hpp"

namespace qel::test {

using credentials::CredentialKind;
using credentials::StoreError;
using credentials::StoreErrorKind;

std::optional<StoreError> MemoryCredentialStore::write(const credentials::CredentialRecord& r) {
  std::lock_guard lock(mutex_);
  // The count goes up before the injected error is checked, so writes() includes failed attempts,
  // and a test asserting zero proves no write was even tried.
  ++writes_;
  // An injected failure returns before records_ is touched, so any earlier record under that key
  // stays as it was.
  if (write_error_) return write_error_;
  // operator[] replaces whatever was stored under the same kind and target: one record per key,
  // and the last write wins. The blob is copied into a vector the record owns.
  records_[{r.kind, r.target}] = Record{
      r.kind, r.target, r.user, r.alias, r.comment, {r.blob.begin(), r.blob.end()}, r.persistence};
  return std::nullopt;
}

credentials::StoreRead MemoryCredentialStore::read(CredentialKind kind, std::string_view target) {
  std::lock_guard lock(mutex_);
  // Reads are not counted, and an injected read error comes back with no credential.
  if (read_error_) return {read_error_, std::nullopt};
  auto it = records_.find({kind, std::string(target)});
  // A missing record reports not_found, as the real stores do, rather than an empty success.
  if (it == records_.end())
    return {StoreError{StoreErrorKind::not_found, "Element not found.", {}}, std::nullopt};
  const auto& blob = it->second.blob;
  return {std::nullopt, credentials::StoredCredential{
                            it->second.user, credentials::SecretBytes(blob.data(), blob.size())}};
}

std::optional<StoreError> MemoryCredentialStore::remove(CredentialKind kind,
                                                        std::string_view target) {
  std::lock_guard lock(mutex_);
  // Counted before both the injected error and the lookup, so removes() includes failed and
  // missing removals.
  ++removes_;
  if (remove_error_) return remove_error_;
  // erase returns how many entries it removed, so zero means nothing was under that key and gives
  // not_found.
  if (records_.erase({kind, std::string(target)}) == 0)
    return StoreError{StoreErrorKind::not_found, "Element not found.", {}};
  return std::nullopt;
}

void MemoryCredentialStore::put(Record record) {
  std::lock_guard lock(mutex_);
  // The key is taken before the move, because moving from record leaves its target in an
  // unspecified state.
  Key key{record.kind, record.target};
  records_[key] = std::move(record);
}

std::optional<MemoryCredentialStore::Record> MemoryCredentialStore::find(
    CredentialKind kind, std::string_view target) const {
  std::lock_guard lock(mutex_);
  auto it = records_.find({kind, std::string(target)});
  if (it == records_.end()) return std::nullopt;
  // Returns a copy, so the caller can keep it after the lock is released.
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mutex_);
  return records_.size();
}

// Passing nullopt clears the failure, and later writes go through again.
void MemoryCredentialStore::fail_writes(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  write_error_ = std::move(error);
}
void MemoryCredentialStore::fail_reads(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  read_error_ = std::move(error);
}
void MemoryCredentialStore::fail_removes(std::optional<StoreError> error) {
  std::lock_guard lock(mutex_);
  remove_error_ = std::move(error);
}
int MemoryCredentialStore::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}
int MemoryCredentialStore::removes() const {
  std::lock_guard lock(mutex_);
  return removes_;
}

}  // namespace qel::test
