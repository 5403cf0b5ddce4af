/*
 * On Windows, heap_block_size returns the C runtime's _msize for the block.
 */
#include <malloc.h>  // _msize

#include "common/os/heap_block_size.hpp"

namespace qel::os {

std::size_t heap_block_size(void* block) noexcept {
  return ::_msize(block);
}

}  // namespace qel::os
