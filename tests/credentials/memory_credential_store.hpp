#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "credentials/credential_store.hpp"

namespace qel::test {

// A credential store in memory, with the semantics of the real ones (one record
// per kind and target, a missing record is not_found), plus injected failures.
class MemoryCredentialStore final : public credentials::CredentialStore {
 public:
  struct Record {
    credentials::CredentialKind kind;
    std::string target;
    std::string user;
    std::optional<std::string> alias;
    std::optional<std::string> comment;
    std::vector<unsigned char> blob;
    credentials::Persistence persistence;
  };

  std::optional<credentials::StoreError> write(
      const credentials::CredentialRecord& record) override;
  credentials::StoreRead read(credentials::CredentialKind kind, std::string_view target) override;
  std::optional<credentials::StoreError> remove(credentials::CredentialKind kind,
                                                std::string_view target) override;

  // Puts a record as another program could have written it.
  void put(Record record);
  std::optional<Record> find(credentials::CredentialKind kind, std::string_view target) const;
  std::size_t size() const;

  // The next calls of that operation fail with this error until cleared.
  void fail_writes(std::optional<credentials::StoreError> error);
  void fail_reads(std::optional<credentials::StoreError> error);
  void fail_removes(std::optional<credentials::StoreError> error);

  int writes() const;
  int removes() const;

 private:
  using Key = std::pair<credentials::CredentialKind, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, Record> records_;
  std::optional<credentials::StoreError> write_error_, read_error_, remove_error_;
  int writes_ = 0;
  int removes_ = 0;
};

}  // namespace qel::test
