#include "common/secure_wipe.hpp"

#include <cstring>

namespace qel {

void secure_wipe(void* data, std::size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  // Writing through a volatile pointer forces every store to happen.
  auto* p = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) p[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}

namespace {

template <class S>
void wipe_string(S& text) noexcept {
  // Growing to the capacity never reallocates, so the whole allocation
  // (including bytes of longer contents the string once held) is covered.
  text.resize(text.capacity());
  secure_wipe(text.data(), text.size() * sizeof(typename S::value_type));
  text.clear();
}

}  // namespace

void wipe(std::string& text) noexcept {
  wipe_string(text);
}
void wipe(std::u16string& text) noexcept {
  wipe_string(text);
}

// Deeper than any parse of a request reaches: the parser works iteratively, so its
// frames stay small whatever the input.
constexpr std::size_t kScrubBytes = 32 * 1024;

[[gnu::noinline]] void scrub_stack() noexcept {
  unsigned char area[kScrubBytes];
  secure_wipe(area, sizeof area);
}

void wipe(std::vector<unsigned char>& bytes) noexcept {
  secure_wipe(bytes.data(), bytes.capacity());
  bytes.clear();
}

}  // namespace qel
