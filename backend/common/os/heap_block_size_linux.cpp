/*
 * On Linux, heap_block_size returns glibc's malloc_usable_size for the block.
 */
#include <malloc.h>

#include "common/os/heap_block_size.hpp"

namespace qel::os {

std::size_t heap_block_size(void* block) noexcept {
  return ::malloc_usable_size(block);
}

}  // namespace qel::os
