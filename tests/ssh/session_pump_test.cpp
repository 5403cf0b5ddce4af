// The session pump against a scripted channel: command handling before and
// after the start, the round order, partial writes, errors and the end.
#include "ssh/session_pump.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "common/base64.hpp"
#include "scripted_channel.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {
namespace {

using test::Journal;
using test::ReadStep;
using test::ScriptedChannel;

std::string b64(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Records events into the journal as "event <name> <field>=<value>...".
class JournalSink final : public EventSink {
 public:
  explicit JournalSink(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    std::string line = "event " + std::string(event);
    for (const auto& [key, value] : payload) {
      line += " " + key + "=" + value;
      keys_.push_back(key);
    }
    journal_->add(line);
    if (on_emit) on_emit(line);
  }
  std::function<void(const std::string&)> on_emit;
  std::vector<std::string> keys_;

 private:
  std::shared_ptr<Journal> journal_;
};

const std::string kId = "6f1d7b7e-2f0a-4c55-9b1e-0e4b2f6c1a11";

std::string status_line(std::string_view word, std::string_view message) {
  return "event ssh-status session_id=" + kId + " status=" + std::string(word) +
         " message=" + std::string(message);
}
std::string output_line(const std::string& bytes) {
  return "event ssh-output session_id=" + kId + " data=" + b64(bytes);
}
const std::string kConnected = status_line(texts::kStatusConnected, texts::kConnectedMessage);
const std::string kDisconnected =
    status_line(texts::kStatusDisconnected, texts::kDisconnectedMessage);

// One session driven on the test's own thread. Commands are queued before the
// run or from the round hook, which runs in place of each 8 ms pause.
struct PumpRig {
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::shared_ptr<JournalSink> sink = std::make_shared<JournalSink>(journal);
  ScriptedChannel* channel = nullptr;
  std::optional<SessionSender> sender;
  std::optional<SessionReceiver> receiver;
  std::unique_ptr<ScriptedChannel> owned;
  int rounds = 0;
  int round_limit = 50;
  // Called after each round with its number (1, 2, ...).
  std::function<void(int)> after_round;

  PumpRig() {
    auto [s, r] = make_session_queue();
    sender.emplace(std::move(s));
    receiver.emplace(std::move(r));
    owned = std::make_unique<ScriptedChannel>(journal);
    channel = owned.get();
  }

  void post(SessionCommand command) { ASSERT_TRUE(sender->send(std::move(command))); }

  void run() {
    PumpPace pace;
    pace.sleep = [this](std::chrono::milliseconds pause) {
      EXPECT_EQ(pause, std::chrono::milliseconds(8));
      journal->add("sleep");
      ++rounds;
      if (after_round) after_round(rounds);
      // A pump that never ends is a failure, not a hang.
      if (rounds >= round_limit && sender) sender.reset();
    };
    run_session({sink, kId, std::move(owned), std::move(*receiver)}, pace);
    channel = nullptr;
  }

  const std::vector<std::string>& entries() const { return journal->entries; }
  std::vector<std::string> events() const { return journal->matching("event "); }
  std::vector<std::string> writes() const { return journal->matching("write "); }
};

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
  EXPECT_EQ(rig.writes(), std::vector<std::string>{"write ls\r"});
  EXPECT_EQ(rig.events(), (std::vector<std::string>{kConnected, kDisconnected}));
}

TEST(SessionPumpBeforeStart, CloseOrLostSendersEndWithoutStarting) {
  for (bool by_close : {true, false}) {
    SCOPED_TRACE(by_close ? "close command" : "senders gone");
    PumpRig rig;
    rig.post(InputCommand{"never\r"});
    if (by_close) {
      rig.post(CloseCommand{});
      rig.post(StartCommand{});  // behind the close: never handled
    } else {
      rig.sender.reset();
    }
    rig.run();
    EXPECT_EQ(rig.entries(), (std::vector<std::string>{"close", kDisconnected, "released"}));
  }
}

TEST(SessionPumpRounds, OneWriteOfAllInputThenStdoutThenStderrThenPause) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"ec"});
  rig.post(InputCommand{""});
  rig.post(InputCommand{"ho hi\r"});
  rig.post(StartCommand{});  // a second start changes nothing
  rig.channel->stdout_script = {{"out-1"}, {"out-2"}};
  rig.channel->stderr_script = {{"err-1"}};
  rig.after_round = [&](int round) {
    if (round == 2) rig.post(CloseCommand{});
  };
  rig.run();

  const std::vector<std::string> expected = {kConnected,
                                             "write echo hi\r",
                                             "read 0",
                                             output_line("out-1"),
                                             "read 1",
                                             output_line("err-1"),
                                             "sleep",
                                             "read 0",
                                             output_line("out-2"),
                                             "read 1",
                                             "sleep",
                                             "read 0",
                                             "read 1",
                                             "sleep",
                                             "close",
                                             "wait-closed",
                                             kDisconnected,
                                             "released"};
  EXPECT_EQ(rig.entries(), expected);
}

TEST(SessionPumpRounds, ReadsOfAtMost8192BytesBecomeOneEventEachUnchanged) {
  PumpRig rig;
  rig.post(StartCommand{});
  std::string big(20000, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 131 + 7) % 256);
  const std::string half_char = "\xe4\xb8";  // half of a multi-byte character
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

TEST(SessionPumpWrites, PartialAndBlockedWritesKeepOrderWithoutLossOrRepeat) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"abcdef"});
  // Round 1 takes 2 bytes, round 2 would block, round 3 times out, round 4 takes 3.
  rig.channel->write_script = {2, kLibWouldBlock, kLibTimedOut, 3};
  rig.after_round = [&](int round) {
    if (round == 2) rig.post(InputCommand{"gh"});
    if (round == 5) rig.post(CloseCommand{});
  };
  rig.run();

  // Blocked attempts take nothing; every byte goes out once, in order.
  EXPECT_EQ(rig.writes(), (std::vector<std::string>{"write ab", "write cde", "write fgh"}));
  EXPECT_EQ(rig.events(), (std::vector<std::string>{kConnected, kDisconnected}));
}

TEST(SessionPumpWrites, EmptyInputCausesNoWrite) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{""});
  rig.post(CloseCommand{});
  rig.run();
  EXPECT_TRUE(rig.writes().empty());
}

TEST(SessionPumpEnd, CloseLetsTheRoundFinishAndDropsLaterInput) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"last words"}};
  rig.post(InputCommand{"before-close\r"});
  rig.post(ResizeCommand{80, 24});
  rig.post(CloseCommand{});
  rig.post(InputCommand{"after-close\r"});
  rig.post(ResizeCommand{100, 30});
  rig.run();

  const std::vector<std::string> expected = {kConnected,
                                             "resize 80x24",
                                             "write before-close\r",
                                             "read 0",
                                             output_line("last words"),
                                             "read 1",
                                             "sleep",
                                             "close",
                                             "wait-closed",
                                             kDisconnected,
                                             "released"};
  EXPECT_EQ(rig.entries(), expected);
}

TEST(SessionPumpEnd, LostSendersEndLikeAClose) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.post(InputCommand{"queued\r"});
  rig.sender.reset();
  rig.run();
  EXPECT_EQ(rig.writes(), std::vector<std::string>{"write queued\r"});
  EXPECT_EQ(rig.journal->matching("sleep").size(), 1u);
  EXPECT_EQ(rig.events().back(), kDisconnected);
  EXPECT_NE(rig.journal->index_of("wait-closed"), -1);
}

TEST(SessionPumpEnd, EndOfFileAfterTheLastOutput) {
  PumpRig rig;
  rig.post(StartCommand{});
  rig.channel->stdout_script = {{"bye\r\n"}};
  rig.channel->eof_when_drained = true;
  rig.run();

  // No read is attempted once end-of-file is known.
  const std::vector<std::string> expected = {kConnected,    "read 0",  output_line("bye\r\n"),
                                             "sleep",       "close",   "wait-closed",
                                             kDisconnected, "released"};
  EXPECT_EQ(rig.entries(), expected);
}

TEST(SessionPumpEnd, FailuresGiveErrorThenDisconnected) {
  struct Case {
    const char* name;
    std::function<void(ScriptedChannel&)> script;
    std::string error_message;
    std::vector<std::string> reads_after_failure;
  };
  const Case cases[] = {
      {"write fails",
       [](ScriptedChannel& c) {
         c.write_script = {-7};
         c.stdout_script = {{"unread"}};
       },
       "发送终端输入失败：[Session(-7)] scripted failure",
       {}},
      {"stdout read fails",
       [](ScriptedChannel& c) {
         c.stdout_script = {{"", -43}};
       },
       "读取终端输出失败：[Session(-43)] scripted failure",
       {"read 0"}},
      {"stderr read fails after stdout output",
       [](ScriptedChannel& c) {
         c.stdout_script = {{"partial"}};
         c.stderr_script = {{"", -13}};
       },
       "读取终端输出失败：[Session(-13)] scripted failure",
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
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[events.size() - 2], status_line(texts::kStatusError, c.error_message));
    EXPECT_EQ(events.back(), kDisconnected);
    EXPECT_EQ(rig.journal->matching("read"), c.reads_after_failure);
    EXPECT_EQ(rig.journal->matching("sleep").size(), 0u);
    // Closing follows at once.
    const long error_at = rig.journal->index_of(status_line(texts::kStatusError, c.error_message));
    EXPECT_EQ(rig.entries()[error_at + 1], "close");
    EXPECT_EQ(rig.entries()[error_at + 2], "wait-closed");
  }
}

TEST(SessionPumpEnd, CommandsFailOnceDisconnectedIsAnnouncedAndChannelGoesAfter) {
  PumpRig rig;
  auto probe = *rig.sender;  // another sending end, as the registry would hold
  bool send_at_disconnect = true;
  rig.sink->on_emit = [&](const std::string& line) {
    if (line == kDisconnected) send_at_disconnect = probe.send(InputCommand{"late"});
  };
  rig.post(StartCommand{});
  rig.channel->eof_when_drained = true;
  rig.run();
  EXPECT_FALSE(send_at_disconnect);
  EXPECT_EQ(rig.entries().back(), "released");
}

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
