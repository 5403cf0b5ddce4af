// Windows: a manual-reset event; its state is the signal. Its handle travels in
// its 32-bit form (HandleToLong), which Windows keeps lossless.
#include <windows.h>

#include "ssh/wake_signal.hpp"

namespace qel::ssh {

WakeSignal::WakeSignal() {
  HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  fd_ = event == nullptr ? -1 : ::HandleToLong(event);
}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::CloseHandle(::LongToHandle(fd_));
}

void WakeSignal::raise() noexcept {
  if (fd_ >= 0) ::SetEvent(::LongToHandle(fd_));
}

void WakeSignal::lower() noexcept {
  if (fd_ >= 0) ::ResetEvent(::LongToHandle(fd_));
}

}  // namespace qel::ssh
