// Windows: the system's preferred random number generator (BCryptGenRandom).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <cstdlib>

#include "common/os/random.hpp"

namespace qel {

void fill_os_random(unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ULONG chunk = size > 0x10000000 ? 0x10000000 : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      std::abort();
    data += chunk;
    size -= chunk;
  }
}

}  // namespace qel
