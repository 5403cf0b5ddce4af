#pragma once

namespace qel::ssh {

// A level-triggered "there is work" signal that one thread can wait on together
// with a socket: any thread raises it, the waiting thread lowers it before it
// looks for the work. Raising it twice before it is lowered wakes once.
class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  // Never blocks. A signal that could not be made is reported by `native()`
  // being -1; waiting then relies on time-outs alone.
  void raise() noexcept;
  void lower() noexcept;
  // The descriptor that polls readable while the signal is up.
  int native() const { return fd_; }

 private:
  int fd_ = -1;
};

}  // namespace qel::ssh
