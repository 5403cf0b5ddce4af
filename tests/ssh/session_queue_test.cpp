/*
 * Tests for the command queue between any number of sending ends and one receiving end: commands
 * arrive in order with their data, sending never blocks, and each sender's order survives
 * concurrent sends. The queue reports empty while a sender remains and closed only after the last
 * sender is gone and everything it queued has been taken. Copies, moves and reassignment of ends
 * adjust that count, and a send fails once the receiver is gone. Receiving can block in receive()
 * or poll through try_receive(), and a pollable wake handle rises for new commands and for the
 * last sender leaving until clear_wake() lowers it.
 */
#include "ssh/session_queue.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::ssh {
namespace {

using namespace std::chrono_literals;

// Renders each command as a short string so a whole drain can be compared as one vector.
std::string describe(const SessionCommand& command) {
  struct Visitor {
    std::string operator()(const StartCommand&) const { return "start"; }
    std::string operator()(const InputCommand& c) const { return "input:" + c.bytes; }
    std::string operator()(const ResizeCommand& c) const {
      return "resize:" + std::to_string(c.cols) + "x" + std::to_string(c.rows);
    }
    std::string operator()(const CloseCommand&) const { return "close"; }
    std::string operator()(const AckCommand& c) const { return "ack:" + std::to_string(c.bytes); }
  };
  return std::visit(Visitor{}, command);
}

// Takes what is queued without waiting; the last element is "<empty>" or "<closed>".
std::vector<std::string> drain(SessionReceiver& receiver) {
  std::vector<std::string> out;
  // Loops on try_receive until it returns something other than a command, so it never blocks.
  for (;;) {
    SessionCommand command;
    switch (receiver.try_receive(command)) {
      case SessionReceiver::Poll::command:
        out.push_back(describe(command));
        break;
      case SessionReceiver::Poll::empty:
        out.push_back("<empty>");
        return out;
      case SessionReceiver::Poll::closed:
        out.push_back("<closed>");
        return out;
    }
  }
}

using Strings = std::vector<std::string>;

TEST(SessionChannel, DeliversCommandsInOrderWithTheirData) {
  auto [sender, receiver] = make_session_queue();
  EXPECT_TRUE(sender.send(ResizeCommand{80, 24}));
  EXPECT_TRUE(sender.send(StartCommand{}));
  EXPECT_TRUE(sender.send(InputCommand{"ls\r"}));
  EXPECT_TRUE(sender.send(InputCommand{""}));
  // The queue passes values through unchanged; 4294967295 is the largest 32-bit unsigned value.
  EXPECT_TRUE(sender.send(ResizeCommand{0, 4294967295u}));
  EXPECT_TRUE(sender.send(CloseCommand{}));
  EXPECT_EQ(drain(receiver), (Strings{"resize:80x24", "start", "input:ls\r",
                                      "input:", "resize:0x4294967295", "close", "<empty>"}));
}

TEST(SessionChannel, SendingNeverWaitsForTheReceiver) {
  // No one receives while this runs; an unbounded queue takes everything.
  constexpr int kCount = 200000;
  auto [sender, receiver] = make_session_queue();
  // All sends succeed with no receive in between.
  for (int i = 0; i < kCount; ++i) ASSERT_TRUE(sender.send(InputCommand{std::to_string(i)}));
  for (int i = 0; i < kCount; ++i) {
    SessionCommand command;
    ASSERT_EQ(receiver.try_receive(command), SessionReceiver::Poll::command);
    ASSERT_EQ(std::get<InputCommand>(command).bytes, std::to_string(i));
  }
  SessionCommand command;
  EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::empty);
}

TEST(SessionChannel, KeepsEachSendersOrderUnderConcurrentSends) {
  constexpr int kThreads = 4;
  constexpr int kEach = 5000;
  auto [sender, receiver] = make_session_queue();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread owns its own copy of the sender, so the copies add to the count of sending ends
    // while the threads run.
    threads.emplace_back([t, copy = sender] {
      for (int i = 0; i < kEach; ++i)
        copy.send(InputCommand{std::to_string(t) + ":" + std::to_string(i)});
    });
  }
  for (auto& thread : threads) thread.join();
  // next[t] is the index expected next from thread t; how the threads interleave is not checked,
  // only each thread's own order.
  std::vector<int> next(kThreads, 0);
  SessionCommand command;
  int total = 0;
  while (receiver.try_receive(command) == SessionReceiver::Poll::command) {
    const std::string& bytes = std::get<InputCommand>(command).bytes;
    const int t = std::stoi(bytes.substr(0, bytes.find(':')));
    const int i = std::stoi(bytes.substr(bytes.find(':') + 1));
    EXPECT_EQ(i, next[t]) << "sender " << t;
    next[t] = i + 1;
    ++total;
  }
  EXPECT_EQ(total, kThreads * kEach);
}

TEST(SessionChannel, SendFailsOnceTheReceiverIsGone) {
  auto channel = make_session_queue();
  SessionSender sender = std::move(channel.first);
  // The copy is made while the receiver still exists; both ends must fail once the receiver is
  // destroyed.
  SessionSender copy = sender;
  {
    SessionReceiver receiver = std::move(channel.second);
    EXPECT_TRUE(sender.send(StartCommand{}));
  }
  EXPECT_FALSE(sender.send(InputCommand{"x"}));
  EXPECT_FALSE(copy.send(CloseCommand{}));
}

TEST(SessionChannel, ClosesOnlyAfterQueuedCommandsAndTheLastSender) {
  auto channel = make_session_queue();
  SessionReceiver receiver = std::move(channel.second);
  std::optional<SessionSender> sender(std::move(channel.first));
  std::optional<SessionSender> copy(*sender);

  SessionCommand command;
  EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::empty);
  // Both sends succeed because the receiver is still alive; their results are not checked.
  sender->send(StartCommand{});
  copy->send(InputCommand{"a"});
  sender.reset();
  // One sending end is left: the queue drains to empty, not closed.
  EXPECT_EQ(drain(receiver), (Strings{"start", "input:a", "<empty>"}));

  copy->send(InputCommand{"b"});
  copy->send(CloseCommand{});
  copy.reset();
  // The last sender is gone, yet what it queued still comes first.
  EXPECT_EQ(drain(receiver), (Strings{"input:b", "close", "<closed>"}));
  EXPECT_EQ(receiver.try_receive(command), SessionReceiver::Poll::closed);
  // Once closed and drained, receive() returns nullopt instead of blocking.
  EXPECT_EQ(receiver.receive(), std::nullopt);
}

TEST(SessionChannel, MovedAndReassignedSendersCountCorrectly) {
  auto [first_sender, first_receiver] = make_session_queue();
  auto [second_sender, second_receiver] = make_session_queue();

  // A moved-from sender no longer holds the channel open.
  std::optional<SessionSender> moved(std::move(first_sender));
  // The moved-from sender is refused, and the channel it came from stays open because moved now
  // holds it.
  EXPECT_FALSE(first_sender.send(StartCommand{}));  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(drain(first_receiver), Strings{"<empty>"});

  // Copy-assigning over the last sender of the first channel releases it.
  std::optional<SessionSender> copy(second_sender);
  *moved = *copy;
  EXPECT_EQ(drain(first_receiver), Strings{"<closed>"});
  EXPECT_TRUE(moved->send(InputCommand{"via copy"}));

  // Move-assigning keeps the count: two ends remain on the second channel.
  SessionSender target = std::move(*copy);
  copy.reset();
  moved.reset();
  EXPECT_EQ(drain(second_receiver), (Strings{"input:via copy", "<empty>"}));
  // Move-assigning releases second_sender's old hold and takes target's, so one end remains and
  // the queue reads empty, not closed.
  second_sender = std::move(target);
  EXPECT_EQ(drain(second_receiver), Strings{"<empty>"});
  { SessionSender last = std::move(second_sender); }
  EXPECT_EQ(drain(second_receiver), Strings{"<closed>"});
}

TEST(SessionChannel, ReassigningTheReceiverClosesTheOldChannelForItsSenders) {
  auto [old_sender, receiver] = make_session_queue();
  auto [new_sender, new_receiver] = make_session_queue();
  old_sender.send(StartCommand{});
  // The old receiver is destroyed by this assignment, so its sender is refused and the start it
  // queued is never seen.
  receiver = std::move(new_receiver);
  EXPECT_FALSE(old_sender.send(InputCommand{"lost"}));
  EXPECT_TRUE(new_sender.send(InputCommand{"kept"}));
  EXPECT_EQ(drain(receiver), (Strings{"input:kept", "<empty>"}));
}

TEST(SessionChannel, BlockedReceiveWakesForACommandAndForTheLastSenderLeaving) {
  auto channel = make_session_queue();
  std::optional<SessionSender> sender(std::move(channel.first));
  std::optional<SessionSender> copy(*sender);
  SessionReceiver receiver = std::move(channel.second);

  std::promise<std::vector<std::string>> seen;
  auto result = seen.get_future();
  // Blocks in receive() until a command arrives or the queue closes.
  std::thread session([&] {
    std::vector<std::string> out;
    while (auto command = receiver.receive()) out.push_back(describe(*command));
    out.push_back("<closed>");
    seen.set_value(out);
  });

  // The sleeps only make blocking likely; the outcome does not depend on them, because commands
  // wait in the queue either way.
  std::this_thread::sleep_for(20ms);  // let the thread block in receive()
  sender->send(StartCommand{});
  sender.reset();
  std::this_thread::sleep_for(20ms);
  // A zero wait checks without blocking: with copy still alive, receive() must not have returned
  // nullopt.
  EXPECT_EQ(result.wait_for(0s), std::future_status::timeout) << "closed with a sender left";
  copy.reset();
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready) << "receive() did not wake";
  session.join();
  EXPECT_EQ(result.get(), (Strings{"start", "<closed>"}));
}

// Polls the wake handle for readability; a zero timeout only checks, and the result is true only
// when the one descriptor is ready.
bool wake_raised(const SessionReceiver& receiver, int timeout_ms = 0) {
  pollfd p{receiver.wake_handle(), POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1;
}

// The session thread sleeps in poll() on the wake handle (with its socket); a
// command it would miss there is a keystroke that waits for the next keepalive.
TEST(SessionChannel, WakeHandleRisesForQueuedCommandsAndForTheLastSenderLeaving) {
  auto channel = make_session_queue();
  std::optional<SessionSender> sender(std::move(channel.first));
  std::optional<SessionSender> copy(*sender);
  SessionReceiver receiver = std::move(channel.second);
  ASSERT_GE(receiver.wake_handle(), 0);
  EXPECT_FALSE(wake_raised(receiver));

  // Lowered before draining: the drain takes what was queued before and while
  // it runs, and the first command after the lowering raises the handle again.
  ASSERT_TRUE(sender->send(InputCommand{"a"}));
  ASSERT_TRUE(sender->send(InputCommand{"b"}));
  EXPECT_TRUE(wake_raised(receiver));
  receiver.clear_wake();
  EXPECT_FALSE(wake_raised(receiver));
  ASSERT_TRUE(sender->send(InputCommand{"c"}));
  // The drain takes "c" too, but the handle stays raised because "c" came after the lowering.
  EXPECT_EQ(drain(receiver), (Strings{"input:a", "input:b", "input:c", "<empty>"}));
  EXPECT_TRUE(wake_raised(receiver)) << "a command came after the lowering";
  receiver.clear_wake();
  EXPECT_FALSE(wake_raised(receiver));
  ASSERT_TRUE(sender->send(AckCommand{8192}));
  ASSERT_TRUE(sender->send(AckCommand{4096}));
  EXPECT_TRUE(wake_raised(receiver));
  receiver.clear_wake();
  EXPECT_FALSE(wake_raised(receiver)) << "one lowering covers every raise before it";
  EXPECT_EQ(drain(receiver), (Strings{"ack:8192", "ack:4096", "<empty>"}));

  // From another thread, into a receiver already asleep in poll().
  auto woke = std::async(std::launch::async, [&] { return wake_raised(receiver, 10000); });
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(sender->send(StartCommand{}));
  EXPECT_TRUE(woke.get());
  receiver.clear_wake();
  EXPECT_EQ(drain(receiver), (Strings{"start", "<empty>"}));

  sender.reset();
  // Dropping one of two senders must not raise the handle.
  EXPECT_FALSE(wake_raised(receiver)) << "raised with a sender left";
  copy.reset();
  EXPECT_TRUE(wake_raised(receiver));
  EXPECT_EQ(drain(receiver), (Strings{"<closed>"}));
}

}  // namespace
}  // namespace qel::ssh
