#pragma once

#include <cstddef>

namespace qel::os {

// The usable size of a block from malloc, as the C runtime knows it
// (malloc_usable_size with glibc, _msize with Microsoft's runtime): at least
// what was asked for, and all of it belongs to the block.
std::size_t heap_block_size(void* block) noexcept;

}  // namespace qel::os
