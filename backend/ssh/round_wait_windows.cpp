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
  // The peer closed the connection: a reset or an error is a failed link, a
  // clean close leaves data to read. Winsock reports either once.
  bool closed = false;
  bool failed = false;

  ~SocketEvent() {
    if (event != WSA_INVALID_EVENT) ::WSACloseEvent(event);
  }

  bool watch(SOCKET s) {
    if (s != socket) {
      if (event == WSA_INVALID_EVENT) event = ::WSACreateEvent();
      socket = s;
      closed = failed = false;
    }
    return event != WSA_INVALID_EVENT;
  }
};

thread_local SocketEvent socket_event;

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
    if (watched.failed || (watched.closed && plan.socket_readable)) {
      outcome.link_failed = watched.failed;
      return outcome;
    }
    // Even with nothing else asked for, a close ends the wait: a failed
    // connection must be noticed while output is held back. Asking again
    // re-arms what is already there (data waiting sets the event at once).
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
  const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (socket_at >= 0) {
    WSANETWORKEVENTS seen{};
    if (::WSAEnumNetworkEvents(watched.socket, watched.event, &seen) == 0 &&
        (seen.lNetworkEvents & FD_CLOSE) != 0) {
      watched.closed = true;
      watched.failed = seen.iErrorCode[FD_CLOSE_BIT] != 0;
    }
    outcome.link_failed = watched.failed;
  }
  (void)woke;
  return outcome;
}

}  // namespace qel::ssh
