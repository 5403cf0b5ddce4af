#pragma once

#include <algorithm>
#include <cstdint>

namespace qel::ssh {

// The smallest terminal a shell gets, whatever the page asked for; there is no
// upper bound.
inline constexpr std::uint32_t kMinCols = 20;
inline constexpr std::uint32_t kMinRows = 5;

inline std::uint32_t bounded_cols(std::uint32_t cols) {
  return std::max(cols, kMinCols);
}
inline std::uint32_t bounded_rows(std::uint32_t rows) {
  return std::max(rows, kMinRows);
}

}  // namespace qel::ssh
