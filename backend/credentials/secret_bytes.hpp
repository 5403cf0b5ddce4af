/*
 * Holds credential blob bytes in a vector that is wiped whenever its contents are given up: on
 * destruction, on a move out, and on being overwritten by a move. Copying is disabled, so no
 * second unwiped copy can be made.
 */
#pragma once

#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "common/secure_wipe.hpp"

namespace qel::credentials {

// Bytes of a credential blob (a password in UTF-16LE): move-only, and wiped
// over its whole allocation when released.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const unsigned char* data, std::size_t size) : bytes_(data, data + size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  // The moved-from vector is wiped as well, so the source keeps nothing either way.
  SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
    wipe(other.bytes_);
  }
  SecretBytes& operator=(SecretBytes&& other) noexcept {
    if (this != &other) {
      // The old contents are wiped before they are replaced, and the self-move check keeps an
      // object from wiping its own bytes.
      wipe(bytes_);
      bytes_ = std::move(other.bytes_);
      wipe(other.bytes_);
    }
    return *this;
  }
  ~SecretBytes() { wipe(bytes_); }

  std::span<const unsigned char> view() const { return bytes_; }
  const unsigned char* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace qel::credentials
