#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/secure_wipe.hpp"

namespace qel {

// A password, or bytes that encode one, held only as long as needed: move-only,
// and wiped over its whole allocation when it is released or wiped explicitly.
class Secret {
 public:
  Secret() = default;
  // Takes the text over and wipes the source, whose inline buffer would
  // otherwise keep a short password after the move.
  explicit Secret(std::string&& text) : text_(std::move(text)) { wipe(text); }
  // Copies; the caller still owns its string and wipes it.
  explicit Secret(const std::string& text) : text_(text) {}
  // Copies bytes that the caller owns and wipes (a buffer of another library).
  Secret(const void* data, std::size_t size)
      : text_(static_cast<const char*>(data), static_cast<const char*>(data) + size) {}
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { wipe(other.text_); }
  Secret& operator=(Secret&& other) noexcept {
    if (this != &other) {
      wipe(text_);
      text_ = std::move(other.text_);
      wipe(other.text_);
    }
    return *this;
  }
  ~Secret() { wipe(text_); }

  std::string_view view() const { return text_; }
  std::span<const unsigned char> bytes() const {
    return {reinterpret_cast<const unsigned char*>(text_.data()), text_.size()};
  }
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void wipe_now() { wipe(text_); }

 private:
  std::string text_;
};

}  // namespace qel
