// POSIX: one poll() over the command queue's wake handle and the socket.
#include <poll.h>

#include <cerrno>
#include <climits>

#include "ssh/round_wait.hpp"

namespace qel::ssh {

WaitOutcome wait_for_work(int wake_handle, int socket, const WaitPlan& plan) {
  pollfd fds[2];
  nfds_t count = 0;
  if (wake_handle >= 0) fds[count++] = {wake_handle, POLLIN, 0};
  int socket_at = -1;
  if (socket >= 0) {
    short events = 0;
    if (plan.socket_readable) events |= POLLIN;
    if (plan.socket_writable) events |= POLLOUT;
    // Even with no events asked for, poll reports errors and hang-ups, which end
    // the wait: a failed connection must be noticed while output is held back.
    socket_at = static_cast<int>(count);
    fds[count++] = {socket, events, 0};
  }
  int timeout = -1;
  if (plan.limit) {
    const auto ms = plan.limit->count();
    timeout = ms <= 0 ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  int ready;
  do {
    ready = ::poll(fds, count, timeout);
  } while (ready < 0 && errno == EINTR);
  WaitOutcome outcome;
  if (ready > 0 && socket_at >= 0)
    outcome.link_failed = (fds[socket_at].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
  return outcome;
}

}  // namespace qel::ssh
