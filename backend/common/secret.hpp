#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "common/secure_wipe.hpp"

namespace qel {

// A password held only as long as needed: move-only, and wiped over its whole
// allocation when it is released or wiped explicitly.
class Secret {
 public:
  Secret() = default;
  // Takes the text over and wipes the source, whose inline buffer would
  // otherwise keep a short password after the move.
  explicit Secret(std::string&& text) : text_(std::move(text)) { wipe(text); }
  // Copies; the caller still owns its string and wipes it.
  explicit Secret(const std::string& text) : text_(text) {}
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
  const char* c_str() const { return text_.c_str(); }
  std::size_t size() const { return text_.size(); }
  bool empty() const { return text_.empty(); }
  void wipe_now() { wipe(text_); }

 private:
  std::string text_;
};

}  // namespace qel
