// The session pump against a scripted channel: command handling before and
// after the start, the round order, partial writes, errors and the end, what the
// wait between rounds waits for, and the output limit that acknowledgements lift.
#include "ssh/session_pump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "common/base64.hpp"
#include "scripted_channel.hpp"
#include "system_texts.hpp"

namespace qel::ssh {
namespace {

using test::Journal;
using test::ReadStep;
using test::ScriptedChannel;

// Base64-encodes arbitrary bytes, NULs and high bytes included, so expected ssh-output lines are
// built the same way as the ones the pump emits.
std::string b64(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Records events into the journal as "event <name> <field>=<value>...".
class JournalSink final : public EventSink {
 public:
  explicit JournalSink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  // Builds one journal line per event, keeping the payload's field order, and appends every key to
  // keys_ so key order can be checked across events. The journal entry is added before on_emit
  // runs, so a hook already finds its own line recorded.
  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    std::string line = "event " + std::string(event);
    for (const auto& [key, value] : payload) {
      line += " " + key + "=" + value;
      keys_.push_back(key);
    }
    journal_->add(line);
    if (on_emit) on_emit(line);
  }
  // Optional hook that gets each finished line at the moment the event is emitted, so a test can
  // act exactly when a given status is announced.
  std::function<void(const std::string&)> on_emit;
  // Every payload key of every event, in emit order; it is never cleared, so it spans the whole
  // session.
  std::vector<std::string> keys_;

 private:
  // Shared with the rig and the scripted channel, so events, channel calls and waits land in one
  // ordered journal.
  std::shared_ptr<Journal> journal_;
};

// Session id handed to run_session; every expected status and output line embeds it.
const std::string kId = "6f1d7b7e-2f0a-4c55-9b1e-0e4b2f6c1a11";

// Builds the expected ssh-status line with its fields in the order session_id, status, message.
std::string status_line(std::string_view word, std::string_view message) {
  return "event ssh-status session_id=" + kId + " status=" + std::string(word) +
         " message=" + std::string(message);
}
std::string output_line(const std::string& bytes) {
  return "event ssh-output session_id=" + kId + " data=" + b64(bytes);
}
// The exact lines expected when the session starts and when it ends.
const std::string kConnected =
    status_line(qel::test::texts::kStatusConnected, qel::test::texts::kConnectedMessage);
const std::string kDisconnected =
    status_line(qel::test::texts::kStatusDisconnected, qel::test::texts::kDisconnectedMessage);

// One session driven on the test's own thread. Commands are queued before the
// run or from the round hook, which runs in place of each wait between rounds.
struct PumpRig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<JournalSink> sink = std::make_shared<JournalSink>(journal);
  // Non-owning pointer into owned, used to script the channel before run(); it is cleared once
  // run() has handed owned to the session.
  ScriptedChannel* channel = nullptr;
  // Optional so a test can drop the only sending end to simulate every sender gone, and so the
  // round hook can drop it at round_limit.
  std::optional<SessionSender> sender;
  // Optional only so it can be moved into run_session.
  std::optional<SessionReceiver> receiver;
  std::unique_ptr<ScriptedChannel> owned;
  // Number of waits so far; it doubles as the number passed to after_round and looked up in
  // failing_waits.
  int rounds = 0;
  int round_limit = 50;
  // Called in place of each wait with its number (1, 2, ...).
  std::function<void(int)> after_round;
  // What each wait was asked to wait for, in order.
  std::vector<WaitPlan> plans;
  // Waits whose socket reported a failure (by number).
  std::set<int> failing_waits;
  // The server's pre-login banner handed to the session.
  std::string banner;

  // Each rig gets its own queue; the scripted channel writes into the same journal as the sink.
  PumpRig() {
    auto [s, r] = make_session_queue();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
    owned = std::make_unique<ScriptedChannel>(journal);
    channel = owned.get();
  }

  void post(SessionCommand command) { ASSERT_TRUE(sender->send(std::move(command))); }

  // Everything runs on the calling thread: run_session drives the rounds and calls the wait lambda
  // between them, so each after_round hook runs between two rounds.
  void run() {
    // The hook runs before the limit check, so commands it posts in the last allowed round are
    // still queued before the sender goes. The returned outcome reports a socket failure only for
    // wait numbers listed in failing_waits.
    auto wait = [this](const WaitPlan& plan) {
      journal->add("round-wait");
      plans.push_back(plan);
      ++rounds;
      if (after_round) after_round(rounds);
      // A pump that never ends is a failure, not a hang.
      if (rounds >= round_limit && sender) sender.reset();
      return WaitOutcome{failing_waits.count(rounds) > 0};
    };
    // owned and the receiver are moved into the session here, so neither can be used by the rig
    // afterwards.
    run_session({sink, kId, std::move(owned), std::move(*receiver), banner}, wait);
    channel = nullptr;
  }

  const std::vector<std::string>& entries() const { return journal->entries; }
  // Filters the journal by prefix; writes() holds only the bytes the channel accepted.
  std::vector<std::string> events() const { return journal->matching("event "); }
  std::vector<std::string> writes() const { return journal->matching("write "); }
};

// Before the start, input is dropped while resizes are applied with a floor of 20 columns by 5
// rows: 10x2 and 0x0 both become 20x5, while 300x100 stays as sent.
TEST(SessionPumpBeforeStart, InputDroppedResizeAppliedWithLowerBounds) {
  PumpRig rig;
  rig.post(InputCommand{"rm -rf /tmp/x\r"});
  rig.post(ResizeCommand{10, 2});
  rig.post(ResizeCommand{300, 100});
  rig.post(ResizeCommand{0, 0});
  rig.post(StartCommand{});
  rig.post(InputCommand{"ls\r"});
  rig.post(CloseCommand{});
  rig.run();

  EXPECT_EQ(rig.journal->matching("resize"),
            (std::vector<std::string>{"resize 20x5", "resize 300x100", "resize 20x5"}));
  // Only the input posted after the start reaches the channel.
  EXPECT_EQ(rig.writes(), std::vector<std::string>{"write ls\r"});
  EXPECT_EQ(rig.events(), (std::vector<std::string>{kConnected, kDisconnected}));
}

// Both endings must give the same journal: no connected event, no write and no read, only the
// close, the disconnected event and the release.
TEST(SessionPumpBeforeStart, CloseOrLostSendersEndWithoutStarting) {
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "close command" : "senders gone");
    PumpRig rig;
    rig.post(InputCommand{"never\r"});
    if (by_close) {
      rig.post(CloseCommand{});
      rig.post(StartCommand{});  // behind the close: never handled
    } else {
      // With the only sender gone, the receiver sees the queue closed.
      rig.sender.reset();
    }
    rig.run();
    EXPECT_EQ(rig.entries(), (std::vector<std::string>{"close", kDisconnected, "released"}));
  }
}

// All input queued before a round goes out as one write, "ec" + "" + "ho hi\r" = "echo hi\r", and
// each round then reads standard output, then standard error, then waits.
TEST(SessionPumpRounds, OneWriteOfAllInputThenStdoutThenStderrThenWait) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"ec"});
  rig.post(InputCommand{""});
  rig.post(InputCommand{"ho hi\r"});
  rig.post(StartCommand{});  // a second start changes nothing
  // Each script entry is what one read returns, so round 1 reads out-1 and err-1, and round 2
  // reads out-2 and an empty standard error.
  rig.channel->stdout_script = {{"out-1"}, {"out-2"}};
  rig.channel->stderr_script = {{"err-1"}};
  // Close is posted during the second wait, so a third round still reads both streams, finding
  // nothing, before the channel is closed.
  rig.after_round = [&](int round) {
    if (round == 2) rig.post(CloseCommand{});
  };
  rig.run();

  // "read 0" is the standard-output read and "read 1" the standard-error read, matching the order
  // of the two scripts.
  const std::vector<std::string> expected = {kConnected,
                                             "write echo hi\r",
                                             "read 0",
                                             output_line("out-1"),
                                             "read 1",
                                             output_line("err-1"),
                                             "round-wait",
                                             "read 0",
                                             output_line("out-2"),
                                             "read 1",
                                             "round-wait",
                                             "read 0",
                                             "read 1",
                                             "close",
                                             "wait-closed",
                                             kDisconnected,
                                             "released"};
  EXPECT_EQ(rig.entries(), expected);
}

// Bytes pass through without decoding or joining: 20000 bytes become reads of 8192, 8192 and 3616
// (16384 + 3616 = 20000), and a cut multi-byte sequence is emitted as it is.
TEST(SessionPumpRounds, ReadsOfAtMost8192BytesBecomeOneEventEachUnchanged) {
  PumpRig rig;
  rig.post(StartCommand{});
  std::string big(20000, '\0');
  // The multiplier 131 is odd, so every 256 consecutive bytes hold each byte value once, NUL
  // included.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) % 256);
  const std::string half_char = "\xe4\xb8";  // half of a multi-byte character
  // The empty last entry yields no ssh-output event.
  rig.channel->stdout_script = {{big}, {half_char}, {""}};
  rig.after_round = [&](int round) {
    if (round == 6) rig.post(CloseCommand{});
  };
  rig.run();

  std::vector<std::string> expected_events = {kConnected,
                                              output_line(big.substr(0, 8192)),
                                              output_line(big.substr(8192, 8192)),
                                              output_line(big.substr(16384)),
                                              output_line(half_char),
                                              kDisconnected};
  EXPECT_EQ(rig.events(), expected_events);
}

// Bytes the channel does not accept stay queued and go out first in a later round, with later
// input appended behind them.
TEST(SessionPumpWrites, PartialAndBlockedWritesKeepOrderWithoutLossOrRepeat) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"abcdef"});
  // Round 1 takes 2 bytes, round 2 would block, round 3 times out, round 4 takes 3.
  rig.channel->write_script = {2, kLibWouldBlock, kLibTimedOut, 3};
  rig.after_round = [&](int round) {
    // "gh" joins the queue behind the unsent "cdef", so after round 4 takes "cde" the next write
    // carries "fgh".
    if (round == 2) rig.post(InputCommand{"gh"});
    if (round == 5) rig.post(CloseCommand{});
  };
  rig.run();

  // Blocked attempts take nothing; every byte goes out once, in order.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"write ab", "write cde", "write fgh"}));
  EXPECT_EQ(rig.events(), (std::vector<std::string>{kConnected, kDisconnected}));
}

// Zero-length input leaves nothing queued, so the channel sees no write at all, not even an empty
// one.
TEST(SessionPumpWrites, EmptyInputCausesNoWrite) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{""});
  rig.post(CloseCommand{});
  rig.run();
  EXPECT_TRUE(rig.writes().empty());
}

// Commands are handled before the round's write, so the resize shows up before the input write
// even though it was posted after it.
TEST(SessionPumpEnd, CloseLetsTheRoundFinishAndDropsLaterInput) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"last words"}};
  rig.post(InputCommand{"before-close\r"});
  rig.post(ResizeCommand{80, 24});
  rig.post(CloseCommand{});
  // Posted after the close, this input and the next resize never reach the channel.
  rig.post(InputCommand{"after-close\r"});
  rig.post(ResizeCommand{100, 30});
  rig.run();

  const std::vector<std::string> expected = {
      kConnected, "resize 80x24", "write before-close\r", "read 0",      output_line("last words"),
      "read 1",   "close",        "wait-closed",          kDisconnected, "released"};
  EXPECT_EQ(rig.entries(), expected);
}

// Queued input is still written before the session ends, and the channel is still closed and
// awaited.
TEST(SessionPumpEnd, LostSendersEndLikeAClose) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"queued\r"});
  rig.sender.reset();
  rig.run();
  EXPECT_EQ(rig.writes(), std::vector<std::string>{"write queued\r"});
  // A pump that is to end does not wait for anything first.
  EXPECT_EQ(rig.journal->matching("round-wait").size(), 0u);
  EXPECT_EQ(rig.events().back(), kDisconnected);
  EXPECT_NE(rig.journal->index_of("wait-closed"), -1);
}

// The end of file alone ends the session: no close command is posted, and standard error is never
// read.
TEST(SessionPumpEnd, EndOfFileAfterTheLastOutput) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"bye\r\n"}};
  rig.channel->eof_when_drained = true;
  rig.run();

  // No read is attempted once end-of-file is known, and no wait comes before
  // the end.
  const std::vector<std::string> expected = {kConnected, "read 0",      output_line("bye\r\n"),
                                             "close",    "wait-closed", kDisconnected,
                                             "released"};
  EXPECT_EQ(rig.entries(), expected);
}

// Each failure emits an error status carrying the scripted code and then the disconnected status,
// after which the channel is closed and awaited without another round.
TEST(SessionPumpEnd, FailuresGiveErrorThenDisconnected) {
  struct Case {
    const char* name;
    std::function<void(ScriptedChannel&)> script;
    std::string error_message;
    // Every read the channel saw, which shows where the failing round stopped.
    std::vector<std::string> reads_after_failure;
  };
  const Case cases[] = {
      {"write fails",
       [](ScriptedChannel& c) {
         // The write comes first in a round, so a failing write ends the session before the
         // waiting output is read.
         c.write_script = {-7};
         c.stdout_script = {{"unread"}};
       },
       std::string(qel::test::texts::kWriteFailed) + "[Session(-7)] scripted failure",
       {}},
      {"stdout read fails",
       [](ScriptedChannel& c) {
         c.stdout_script = {{"", -43}};
       },
       std::string(qel::test::texts::kReadFailed) + "[Session(-43)] scripted failure",
       {"read 0"}},
      {"stderr read fails after stdout output",
       [](ScriptedChannel& c) {
         c.stdout_script = {{"partial"}};
         // The standard-output data is read before standard error fails.
         c.stderr_script = {{"", -13}};
       },
       std::string(qel::test::texts::kReadFailed) + "[Session(-13)] scripted failure",
       {"read 0", "read 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRig rig;
    rig.post(StartCommand{});
    rig.post(InputCommand{"x"});
    c.script(*rig.channel);
    rig.run();
    auto events = rig.events();
    // At least the connected, error and disconnected events.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2],
              status_line(qel::test::texts::kStatusError, c.error_message));
    EXPECT_EQ(events.back(), kDisconnected);
    EXPECT_EQ(rig.journal->matching("read"), c.reads_after_failure);
    EXPECT_EQ(rig.journal->matching("round-wait").size(), 0u);
    // Closing follows at once.
    const long error_at =
        rig.journal->index_of(status_line(qel::test::texts::kStatusError, c.error_message));
    EXPECT_EQ(rig.entries()[error_at + 1], "close");
    EXPECT_EQ(rig.entries()[error_at + 2], "wait-closed");
  }
}

// A sending end that outlives the session must already be refused at the moment the disconnected
// status is emitted, and the channel is released only after that.
TEST(SessionPumpEnd, CommandsFailOnceDisconnectedIsAnnouncedAndChannelGoesAfter) {
  PumpRig rig;
  auto probe = *rig.sender;  // another sending end, as the registry would hold
  bool send_at_disconnect = true;
  // The hook runs inside emit, so the send is tried exactly while the disconnected event is being
  // announced.
  rig.sink->on_emit = [&](const std::string& line) {
    if (line == kDisconnected) send_at_disconnect = probe.send(InputCommand{"late"});
  };
  rig.post(StartCommand{});
  rig.channel->eof_when_drained = true;
  rig.run();
  EXPECT_FALSE(send_at_disconnect);
  EXPECT_EQ(rig.entries().back(), "released");
}

// Scripts just enough output to pass the unacknowledged-output limit.
void hold_output_back(PumpRig& rig) {
  for (std::size_t i = 0; i <= kUnacknowledgedLimit / kReadChunk; ++i)
    rig.channel->stdout_script.push_back({std::string(kReadChunk, 'x')});
}

// Each case runs one round, waits once and closes, checking whether that wait asked for the socket
// to be readable or writable and for how long.
TEST(SessionPumpWait, WaitsForWhatTheRoundNeeds) {
  struct Case {
    const char* name;
    std::function<void(PumpRig&)> setup;
    bool readable;
    bool writable;
  };
  const Case cases[] = {
      {"idle: data from the server or a command", [](PumpRig&) {}, true, false},
      {"a packet half sent: room on the socket, and no read until it is out",
       [](PumpRig& rig) {
         rig.post(InputCommand{"x"});
         rig.channel->write_script = {kLibWouldBlock};
         // These blocked flags, together with the write script, put the channel in the state the
         // case name describes.
         rig.channel->blocked = {false, true};
       },
       false, true},
      {"output held back and nothing to send: a command or the keepalive only",
       [](PumpRig& rig) { hold_output_back(rig); }, false, false},
      {"output held back, input waiting for the server's window: data (its window "
       "adjustment)",
       [](PumpRig& rig) {
         hold_output_back(rig);
         rig.post(InputCommand{"x"});
         // Enough blocked attempts to keep the input pending through every round of the case.
         rig.channel->write_script = std::deque<long>(100, kLibWouldBlock);
         rig.channel->blocked = {true, false};
       },
       true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRig rig;
    rig.post(StartCommand{});
    c.setup(rig);
    // The wait limit must equal the keepalive interval, so the next keepalive is not missed.
    rig.channel->keepalive_every = std::chrono::milliseconds(4321);
    rig.after_round = [&](int) { rig.post(CloseCommand{}); };
    rig.run();
    ASSERT_EQ(rig.plans.size(), 1u);
    EXPECT_EQ(rig.plans[0].socket_readable, c.readable);
    EXPECT_EQ(rig.plans[0].socket_writable, c.writable);
    // However long it waits, the next keepalive is not missed.
    EXPECT_EQ(rig.plans[0].limit, std::chrono::milliseconds(4321));
  }
}

// The first wait's snapshot must already contain work from two rounds, which shows that the second
// round ran without waiting.
TEST(SessionPumpWait, GoesAgainAtOnceWhileWorkIsAtHand) {
  // Each of these rounds leaves work that no socket event would announce; the
  // next round follows without a wait.
  struct Case {
    const char* name;
    std::function<void(PumpRig&)> setup;
    std::vector<std::string> before_first_wait;  // events and writes
  };
  const std::string full(kReadChunk, 'f');
  const Case cases[] = {
      {"a full read may have left more in the library",
       [&](PumpRig& rig) { rig.channel->stdout_script = {{full + "rest"}}; },
       {kConnected, output_line(full), output_line("rest")}},
      {"output already taken off the socket by the library",
       [](PumpRig& rig) {
         // The buffered hook reports queued data only the first time it is asked, and puts
         // "queued" into the standard-output script, so the next round has something to read.
         rig.channel->stderr_script = {{"err"}};
         // The round pulled standard output into the library's queue.
         int asked = 0;
         // asked is captured by value in a mutable lambda, so the count lives in the lambda
         // itself.
         rig.channel->buffered = [&rig, asked]() mutable {
           if (++asked == 1) rig.channel->stdout_script = {{"queued"}};
           return asked == 1;
         };
       },
       {kConnected, output_line("err"), output_line("queued")}},
      {"input left over by a partial write",
       [](PumpRig& rig) {
         rig.post(InputCommand{"abcdef"});
         // Only the first attempt is scripted to take 4 bytes; the remaining "ef" goes out in the
         // next round without a wait.
         rig.channel->write_script = {4};
       },
       {kConnected, "write abcd", "write ef"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PumpRig rig;
    rig.post(StartCommand{});
    c.setup(rig);
    std::vector<std::string> seen;
    // At the first wait, records the events and writes seen so far, then closes so that no other
    // round adds to them.
    rig.after_round = [&](int round) {
      if (round != 1) return;
      for (const auto& e : rig.entries())
        if (e.rfind("event ", 0) == 0 || e.rfind("write ", 0) == 0) seen.push_back(e);
      rig.post(CloseCommand{});
    };
    rig.run();
    EXPECT_EQ(seen, c.before_first_wait);
  }
}

// Output the page has not acknowledged holds the reads back once it passes the
// limit; acknowledgements let them go on, and nothing is lost or reordered.
TEST(SessionPumpFlowControl, ReadingStopsPastTheLimitAndGoesOnWhenAcknowledged) {
  PumpRig rig;
  // Sent before the start, this acknowledgement counts for nothing, so the limit applies in full
  // from the first read.
  rig.post(AckCommand{4000000000u});  // before the start: nothing to forgive
  rig.post(StartCommand{});
  std::vector<std::string> chunks;
  for (int i = 0; i < 60; ++i) {
    chunks.push_back(std::string(kReadChunk, static_cast<char>('A' + i % 26)));
    rig.channel->stdout_script.push_back({chunks.back()});
  }
  constexpr std::uint32_t kFirstAck = 100 * 1024;
  rig.after_round = [&](int round) {
    // Keystrokes still go out while output is held back.
    if (round == 1) rig.post(InputCommand{"\x03"});
    if (round == 2) rig.post(AckCommand{kFirstAck});
    // Acknowledging more than was sent lifts the hold completely, so the remaining chunks are read
    // before the fourth wait.
    if (round == 3) rig.post(AckCommand{4000000000u});  // more than was sent
    if (round == 4) rig.post(CloseCommand{});
  };
  rig.run();

  // Reads go on while no more than the limit is unacknowledged.
  const std::size_t held_at = kUnacknowledgedLimit / kReadChunk + 1;
  std::size_t after_first_ack = 0;
  // Counts the reads that fit again after the first acknowledgement: were the limit 10, a chunk 4
  // and the acknowledgement 8, 12 - 8 = 4 bytes are left unacknowledged, reads at 4 and 8 pass and
  // the one at 12 stops, giving 2.
  for (std::size_t undrawn = held_at * kReadChunk - kFirstAck; undrawn <= kUnacknowledgedLimit;
       undrawn += kReadChunk)
    ++after_first_ack;
  std::vector<std::size_t> outputs_at_wait;
  std::size_t outputs = 0;
  for (const auto& e : rig.entries()) {
    if (e.rfind("event ssh-output", 0) == 0) ++outputs;
    if (e == "round-wait") outputs_at_wait.push_back(outputs);
  }
  // The second wait comes after the input round, still with no acknowledgement, so the count there
  // stays held_at.
  EXPECT_EQ(outputs_at_wait,
            (std::vector<std::size_t>{held_at, held_at, held_at + after_first_ack, chunks.size()}));
  // Held back, only a command (an acknowledgement) or a keepalive ends a wait.
  ASSERT_EQ(rig.plans.size(), 4u);
  // While output is held back, the wait does not ask for socket data.
  EXPECT_FALSE(rig.plans[0].socket_readable);
  EXPECT_FALSE(rig.plans[1].socket_readable);
  EXPECT_TRUE(rig.plans[3].socket_readable);
  EXPECT_EQ(rig.writes(), std::vector<std::string>{"write \x03"});
  std::vector<std::string> expected = {kConnected};
  for (const auto& chunk : chunks) expected.push_back(output_line(chunk));
  expected.push_back(kDisconnected);
  EXPECT_EQ(rig.events(), expected);
}

// The banner is the first output after the start, in chunks of one read, and
// counts like output read from the channel: past the limit it holds the reads
// back until the page acknowledges it.
TEST(SessionPumpBanner, ComesFirstInChunksAndCountsTowardsTheLimit) {
  PumpRig rig;
  // One byte past the limit, so the banner alone holds back every channel read.
  for (std::size_t i = 0; i < kUnacknowledgedLimit + 1; ++i)
    rig.banner += static_cast<char>(i * 7 % 251);
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"shell"}};
  rig.after_round = [&](int round) {
    // After one chunk is acknowledged, limit + 1 - chunk bytes stay unacknowledged, which is
    // within the limit, so one read ("shell") follows.
    if (round == 1) rig.post(AckCommand{kReadChunk});
    if (round == 2) rig.post(CloseCommand{});
  };
  rig.run();

  std::vector<std::string> expected = {kConnected};
  for (std::size_t at = 0; at < rig.banner.size(); at += kReadChunk)
    expected.push_back(output_line(rig.banner.substr(at, kReadChunk)));
  const std::size_t banner_events = expected.size() - 1;
  expected.push_back(output_line("shell"));
  expected.push_back(kDisconnected);
  EXPECT_EQ(rig.events(), expected);
  // Nothing was read from the channel before the acknowledgement.
  std::size_t outputs = 0;
  std::vector<std::size_t> outputs_at_wait;
  for (const auto& e : rig.entries()) {
    if (e.rfind("event ssh-output", 0) == 0) ++outputs;
    if (e == "round-wait") outputs_at_wait.push_back(outputs);
  }
  EXPECT_EQ(outputs_at_wait, (std::vector<std::size_t>{banner_events, banner_events + 1}));
}

// The banner is shown only after a start, so a session closed first emits only the disconnected
// status.
TEST(SessionPumpBanner, ASessionEndedBeforeTheStartShowsNothing) {
  PumpRig rig;
  rig.banner = "Authorised use only.\r\n";
  rig.post(CloseCommand{});
  rig.run();
  EXPECT_EQ(rig.events(), std::vector<std::string>{kDisconnected});
}

// Output is held back, but a wait whose socket reports failure still leads to a read, and that
// read's scripted error ends the session.
TEST(SessionPumpFlowControl, AFailingSocketIsReadEvenWhileOutputIsHeldBack) {
  PumpRig rig;
  rig.post(StartCommand{});
  hold_output_back(rig);
  rig.channel->stdout_script.push_back({"", -43});
  // Wait 1 reports nothing, so round 2 still holds the reads back; only wait 2 reports the
  // failure.
  rig.failing_waits = {2};
  rig.run();
  auto events = rig.events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2],
            status_line(qel::test::texts::kStatusError, std::string(qel::test::texts::kReadFailed) +
                                                            "[Session(-43)] scripted failure"));
  EXPECT_EQ(events.back(), kDisconnected);
  EXPECT_EQ(rig.plans.size(), 2u);
}

// The first keepalive step returns 0 and the second fails, ending the session after a single wait
// with the read-failure text.
TEST(SessionPumpEnd, AConnectionThatCannotBeKeptAliveGivesErrorThenDisconnected) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"before"}};
  rig.channel->maintain_script = {0, -7};
  rig.run();
  const std::vector<std::string> expected = {
      kConnected, output_line("before"),
      status_line(qel::test::texts::kStatusError,
                  std::string(qel::test::texts::kReadFailed) + "[Session(-7)] scripted failure"),
      kDisconnected};
  EXPECT_EQ(rig.events(), expected);
  EXPECT_EQ(rig.plans.size(), 1u);
}

// Checks the keys of all three events in order.
TEST(SessionPumpEvents, PayloadKeysInOrder) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"x"}};
  rig.channel->eof_when_drained = true;
  rig.run();
  // connected (3 keys), output (2 keys), disconnected (3 keys)
  EXPECT_EQ(rig.sink->keys_,
            (std::vector<std::string>{"session_id", "status", "message", "session_id", "data",
                                      "session_id", "status", "message"}));
}

}  // namespace
}  // namespace qel::ssh
