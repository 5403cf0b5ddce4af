// Windows: one WaitForMultipleObjects over the command queue's event and the
// socket's network event (WSAEventSelect). Handles arrive in their 32-bit form.
#include <winsock2.h>

#include <climits>

#include "ssh/round_wait.hpp"

namespace qel::ssh {

namespace {

// The session thread's one socket and the event Winsock signals for it. A
// session thread waits on a single socket for its whole life; the event goes
// with the thread.
struct SocketEvent {
  SOCKET socket = INVALID_SOCKET;
  WSAEVENT event = WSA_INVALID_EVENT;
  // The peer closed the connection. Winsock tells this once, and does not
  // reliably tell a reset from a clean close (Wine reports both alike), so
  // any close counts as the end of the link: the pump then reads out what is
  // left, which ends the session either way.
  bool closed = false;

  ~SocketEvent() {
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
  }

  bool watch(SOCKET s) {
    if (s != socket) {
      if (event == WSA_INVALID_EVENT) event = ::WSACreateEvent();
      socket = s;
      closed = false;
    }
    return event != WSA_INVALID_EVENT;
  }
};

thread_local SocketEvent socket_event;

// What the socket can do right now. Network events are edge-triggered (data
// that was already announced once is not announced again until it is read),
// so a wait begins with a look, as poll() would take one.
bool ready_now(SOCKET socket, const WaitPlan& plan) {
  short events = 0;
  if (plan.socket_readable) events |= POLLRDNORM;
  if (plan.socket_writable) events |= POLLWRNORM;
  if (events == 0) return false;
  WSAPOLLFD p{socket, events, 0};
  return ::WSAPoll(&p, 1, 0) == 1 && (p.revents & events) != 0;
}

}  // namespace

WaitOutcome wait_for_work(int wake_handle, int socket, const WaitPlan& plan) {
  HANDLE handles[2];
  DWORD count = 0;
  if (wake_handle >= 0) handles[count++] = ::LongToHandle(wake_handle);
  int socket_at = -1;
  SocketEvent& watched = socket_event;
  WaitOutcome outcome;
  DWORD timeout = INFINITE;
  if (plan.limit) {
    const auto ms = plan.limit->count();
    timeout = ms <= 0 ? 0 : ms >= INT_MAX ? INT_MAX : static_cast<DWORD>(ms);
  }
  if (socket >= 0 && watched.watch(static_cast<SOCKET>(static_cast<unsigned>(socket)))) {
    // A close seen earlier is still the answer, as a poll would keep saying.
    outcome.link_failed = watched.closed;
    if (watched.closed || ready_now(watched.socket, plan)) return outcome;
    // Even with nothing else asked for, a close ends the wait: a failed
    // connection must be noticed while output is held back.
    long events = FD_CLOSE;
    if (plan.socket_readable) events |= FD_READ;
    if (plan.socket_writable) events |= FD_WRITE;
    if (::WSAEventSelect(watched.socket, watched.event, events) == 0) {
      socket_at = static_cast<int>(count);
      handles[count++] = watched.event;
    }
  }
  if (count == 0) {
    ::Sleep(timeout);
    return outcome;
  }
  (void)::WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (socket_at >= 0) {
    WSANETWORKEVENTS seen{};
    if (::WSAEnumNetworkEvents(watched.socket, watched.event, &seen) == 0 &&
        (seen.lNetworkEvents & FD_CLOSE) != 0)
      watched.closed = true;
    outcome.link_failed = watched.closed;
  }
  return outcome;
}

}  // namespace qel::ssh
