#pragma once

#include <cstddef>

namespace qel::ssh {

// The memory functions every libssh2 session of ours is created with
// (libssh2_session_init_ex). They behave like malloc, free and realloc, but every
// block is wiped before it goes back to the heap: the library copies the
// password into packets and keyboard-interactive answers that it frees itself,
// and those copies must not outlive the login in freed memory.
void* wiping_library_alloc(std::size_t count, void** abstract);
void wiping_library_free(void* block, void** abstract);
void* wiping_library_realloc(void* block, std::size_t count, void** abstract);

}  // namespace qel::ssh
