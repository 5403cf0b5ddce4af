#include "ssh/wiping_library_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/os/heap_block_size.hpp"
#include "common/secure_wipe.hpp"

namespace qel::ssh {

// The C runtime knows each block's usable size, so no size header is needed and
// a block that reached the library from elsewhere on the same heap is still
// freed correctly.

void* wiping_library_alloc(std::size_t count, void** /*abstract*/) {
  return std::malloc(count);
}

void wiping_library_free(void* block, void** /*abstract*/) {
  if (block == nullptr) return;
  secure_wipe(block, os::heap_block_size(block));
  std::free(block);
}

// Always moves, so the old block is wiped instead of being released (or shrunk)
// with its bytes in place.
void* wiping_library_realloc(void* block, std::size_t count, void** abstract) {
  if (block == nullptr) return wiping_library_alloc(count, abstract);
  void* moved = std::malloc(count);
  if (moved == nullptr) return nullptr;  // the old block stays, as realloc leaves it
  std::memcpy(moved, block, std::min(count, os::heap_block_size(block)));
  wiping_library_free(block, abstract);
  return moved;
}

}  // namespace qel::ssh
