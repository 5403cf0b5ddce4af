// The session thread's wait on Windows: the command queue's event and the
// socket's network event in one WaitForMultipleObjects, on a real loopback
// connection. Each way of ending the wait, and the ways it must not end.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <future>
#include <thread>

#include "ssh/round_wait.hpp"
#include "ssh/session_queue.hpp"
#include "ssh/wake_signal.hpp"

namespace qel::ssh {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A connected loopback pair: `ours` is what the session would hold.
struct SocketPair {
  SOCKET ours = INVALID_SOCKET;
  SOCKET peer = INVALID_SOCKET;

  SocketPair() {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    ours = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(ours, reinterpret_cast<sockaddr*>(&address), sizeof address);
    peer = ::accept(listener, nullptr, nullptr);
    ::closesocket(listener);
    u_long non_blocking = 1;
    ::ioctlsocket(ours, FIONBIO, &non_blocking);
  }
  ~SocketPair() {
    if (ours != INVALID_SOCKET) ::closesocket(ours);
    if (peer != INVALID_SOCKET) ::closesocket(peer);
  }
  int handle() const { return static_cast<int>(ours); }
  void drain() {
    char buffer[4096];
    while (::recv(ours, buffer, sizeof buffer, 0) > 0) {
    }
  }
};

WaitPlan plan(bool readable, bool writable, std::chrono::milliseconds limit) {
  WaitPlan p;
  p.socket_readable = readable;
  p.socket_writable = writable;
  p.limit = limit;
  return p;
}

// Runs the wait on a thread of its own, as the session thread does.
struct Waited {
  WaitOutcome outcome;
  std::chrono::milliseconds took;
};
std::future<Waited> wait_async(int wake, int socket, WaitPlan p) {
  return std::async(std::launch::async, [=] {
    const auto start = Clock::now();
    WaitOutcome outcome = wait_for_work(wake, socket, p);
    return Waited{outcome,
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start)};
  });
}

TEST(SessionWait, QuietSocketAndLoweredWakeWaitForTheLimit) {
  SocketPair pair;
  WakeSignal wake;
  ASSERT_GE(wake.native(), 0);
  const auto start = Clock::now();
  const WaitOutcome outcome = wait_for_work(wake.native(), pair.handle(), plan(true, false, 300ms));
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_FALSE(outcome.link_failed);
}

TEST(SessionWait, APostedCommandWakesAWaitWithoutLimit) {
  SocketPair pair;
  auto [sender, receiver] = make_session_queue();
  auto waiting = wait_async(receiver.wake_handle(), pair.handle(), plan(true, false, 0ms));
  // A zero limit returns at once: now the real case, no limit at all.
  waiting.get();
  WaitPlan forever;
  forever.socket_readable = true;
  auto asleep = wait_async(receiver.wake_handle(), pair.handle(), forever);
  EXPECT_EQ(asleep.wait_for(200ms), std::future_status::timeout) << "woke without work";
  ASSERT_TRUE(sender.send(InputCommand{"x"}));
  ASSERT_EQ(asleep.wait_for(10s), std::future_status::ready) << "the command did not wake it";
  EXPECT_FALSE(asleep.get().outcome.link_failed);
  // Lowered again, the next wait sleeps.
  receiver.clear_wake();
  SessionCommand command;
  while (receiver.try_receive(command) == SessionReceiver::Poll::command) {
  }
  const auto start = Clock::now();
  wait_for_work(receiver.wake_handle(), pair.handle(), plan(true, false, 200ms));
  EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(SessionWait, DataWakesAReaderButNotAWaitThatHoldsOutputBack) {
  SocketPair pair;
  WakeSignal wake;
  // Output held back (the page is behind): arriving data must not wake it.
  auto held = wait_async(wake.native(), pair.handle(), plan(false, false, 400ms));
  std::this_thread::sleep_for(50ms);
  ::send(pair.peer, "data", 4, 0);
  EXPECT_GE(held.get().took, 300ms);
  // Data already waiting ends a reading wait at once, every time it is asked.
  for (int round = 0; round < 2; ++round) {
    const Waited waited = wait_async(wake.native(), pair.handle(), plan(true, false, 5000ms)).get();
    EXPECT_LT(waited.took, 2000ms) << "round " << round;
    EXPECT_FALSE(waited.outcome.link_failed);
  }
  pair.drain();
  // Drained, it sleeps again until more comes.
  auto reading = wait_async(wake.native(), pair.handle(), plan(true, false, 10000ms));
  EXPECT_EQ(reading.wait_for(200ms), std::future_status::timeout);
  ::send(pair.peer, "more", 4, 0);
  ASSERT_EQ(reading.wait_for(5s), std::future_status::ready);
}

TEST(SessionWait, RoomOnTheSocketWakesAWriterThatWasBlocked) {
  SocketPair pair;
  WakeSignal wake;
  // Fill the connection until Winsock says "would block"; only then does it
  // announce room again, which is when the session waits for it.
  std::string chunk(65536, 'x');
  int sent_total = 0;
  for (;;) {
    const int n = ::send(pair.ours, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (n < 0) {
      ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
      break;
    }
    sent_total += n;
  }
  ASSERT_GT(sent_total, 0);
  auto writer = wait_async(wake.native(), pair.handle(), plan(false, true, 20000ms));
  EXPECT_EQ(writer.wait_for(200ms), std::future_status::timeout) << "woke while full";
  std::thread reader([&] {
    std::string sink(65536, '\0');
    int got_total = 0;
    while (got_total < sent_total) {
      const int n = ::recv(pair.peer, sink.data(), static_cast<int>(sink.size()), 0);
      if (n <= 0) break;
      got_total += n;
    }
  });
  ASSERT_EQ(writer.wait_for(10s), std::future_status::ready);
  EXPECT_LT(writer.get().took, 10000ms);
  reader.join();
}

// Winsock does not reliably tell a reset from a clean close (Wine reports
// both alike): either ends the link, even while output is held back, and
// keeps saying so to the session thread, as a poll would. (A clean close
// behind unread data is announced once that data has been read, as on Linux.)
TEST(SessionWait, AClosedConnectionEndsEvenAWaitThatHoldsOutputBack) {
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "clean close");
    SocketPair pair;
    WakeSignal wake;
    // Both waits on one thread, as the session thread makes them.
    auto session = std::async(std::launch::async, [&] {
      const WaitOutcome first =
          wait_for_work(wake.native(), pair.handle(), plan(false, false, 20000ms));
      const auto start = Clock::now();
      const WaitOutcome again =
          wait_for_work(wake.native(), pair.handle(), plan(false, false, 5000ms));
      return std::make_pair(first.link_failed, again.link_failed && Clock::now() - start < 2000ms);
    });
    std::this_thread::sleep_for(100ms);
    if (reset) {
      linger abort{1, 0};
      ::setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort),
                   sizeof abort);
    }
    ::closesocket(pair.peer);
    pair.peer = INVALID_SOCKET;
    ASSERT_EQ(session.wait_for(15s), std::future_status::ready);
    const auto [first, again] = session.get();
    EXPECT_TRUE(first);
    EXPECT_TRUE(again);
  }
}

}  // namespace
}  // namespace qel::ssh
