#pragma once

#include <cstddef>

namespace qel {

// Fills the buffer from the operating system's cryptographic random source.
// Aborts the process if the source fails: ids must never be predictable.
void fill_os_random(unsigned char* data, std::size_t size);

}  // namespace qel
