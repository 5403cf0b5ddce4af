// Windows: an Fd holds a kernel handle (a socket, a pipe end, a process) in its
// 32-bit form: Windows keeps handle values within 32 bits so that they can be
// shared with 32-bit processes, which makes the narrowing lossless
// (HandleToLong / LongToHandle).
#include <windows.h>
#include <winsock2.h>

#include "common/os/fd.hpp"

namespace qel::os {

void Fd::reset() noexcept {
  if (fd_ >= 0) {
    // A socket must be closed through Winsock, which knows its provider; any
    // other handle is refused there with WSAENOTSOCK and closed as a handle.
    const SOCKET socket = static_cast<SOCKET>(static_cast<unsigned>(fd_));
    if (::closesocket(socket) != 0) ::CloseHandle(::LongToHandle(fd_));
  }
  fd_ = -1;
}

}  // namespace qel::os
