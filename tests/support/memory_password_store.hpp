#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "credentials/password_store.hpp"

namespace qel::test {

// A password store in memory, with the semantics of the real one (one entry per
// server id, a missing entry is not_found), plus injected failures.
class MemoryPasswordStore final : public credentials::PasswordStore {
 public:
  std::optional<credentials::StoreError> store(std::string_view server_id,
                                               const Secret& blob) override;
  credentials::StoredPassword ask(std::string_view server_id) override;
  std::optional<credentials::StoreError> erase(std::string_view server_id) override;

  // Puts bytes as another program could have written them.
  void put(std::string_view server_id, std::vector<unsigned char> blob);
  std::optional<std::vector<unsigned char>> find(std::string_view server_id) const;
  std::size_t size() const;

  // The next calls of that operation fail with this error until cleared.
  void fail_stores(std::optional<credentials::StoreError> error);
  void fail_asks(std::optional<credentials::StoreError> error);
  void fail_erases(std::optional<credentials::StoreError> error);

  int stores() const;
  int erases() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<unsigned char>, std::less<>> entries_;
  std::optional<credentials::StoreError> store_error_, ask_error_, erase_error_;
  int stores_ = 0;
  int erases_ = 0;
};

}  // namespace qel::test
