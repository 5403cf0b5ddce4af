// Linux: an eventfd in non-blocking mode; its counter is the signal.
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "ssh/wake_signal.hpp"

namespace qel::ssh {

WakeSignal::WakeSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeSignal::~WakeSignal() {
  if (fd_ >= 0) ::close(fd_);
}

void WakeSignal::raise() noexcept {
  if (fd_ < 0) return;
  const std::uint64_t one = 1;
  // A full counter (2^64 - 2 raises nobody lowered) still polls readable.
  (void)!::write(fd_, &one, sizeof one);
}

void WakeSignal::lower() noexcept {
  if (fd_ < 0) return;
  std::uint64_t count = 0;
  (void)!::read(fd_, &count, sizeof count);
}

}  // namespace qel::ssh
