#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "common/secure_wipe.hpp"

namespace qel {

// An allocator that zeroes every block before it goes back to the heap. Buffers
// that grow (a string being appended to) free their smaller predecessors on the
// way; with this allocator none of them keeps a copy of what it held.
template <class T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, std::size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }

  friend bool operator==(const WipingAllocator&, const WipingAllocator&) noexcept { return true; }
};

// A string whose every heap buffer is wiped when released. Its inline (short
// string) buffer lives wherever the object lives; see scrub_stack.
using WipingString = std::basic_string<char, std::char_traits<char>, WipingAllocator<char>>;

}  // namespace qel
