#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qel {

// Overwrites n bytes with zeros in a way the optimiser may not remove, even when
// the memory is released right after. Every buffer that held a password goes
// through here.
void secure_wipe(void* data, std::size_t size) noexcept;

// Zeroes the whole allocation of the string (not only its current length), then
// empties it.
void wipe(std::string& text) noexcept;
void wipe(std::u16string& text) noexcept;
void wipe(std::vector<unsigned char>& bytes) noexcept;

// Zeroes a stretch of the stack below the caller. Objects that lived in frames
// that have returned (a parser's short-string buffers) leave their bytes there;
// call this right after such a call returns.
void scrub_stack() noexcept;

}  // namespace qel
