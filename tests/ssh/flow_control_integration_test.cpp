// Output flow control against a real OpenSSH server, with the session thread in
// this process and the test playing a slow page: a 200 MB flood stays within the
// unacknowledged-output limit and arrives whole and in order, memory stays flat,
// and Ctrl+C in a flood ends it within a second. Through qel-bridge, a client
// that acknowledges itself holds the session back.
#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <cstdio>

#include "in_process_session.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

using Clock = std::chrono::steady_clock;

// What `seq 1 last` prints, checked as it streams past.
class CountedLines {
 public:
  explicit CountedLines(std::uint64_t last) : last_(last) { next_line(); }

  // False at the first byte that is not the expected one.
  bool feed(std::string_view bytes) {
    for (const char c : bytes) {
      if (at_ == size_) {
        if (number_ >= last_) return false;
        next_line();
      }
      if (c != line_[at_++]) return false;
      ++seen_;
    }
    return true;
  }
  bool complete() const { return number_ == last_ && at_ == size_; }
  std::uint64_t seen() const { return seen_; }

  static std::uint64_t bytes_for(std::uint64_t last) {
    std::uint64_t total = 0;
    std::uint64_t digits = 1;
    for (std::uint64_t low = 1; low <= last; low *= 10, ++digits)
      total += (std::min(last, low * 10 - 1) - low + 1) * (digits + 1);
    return total;
  }

 private:
  void next_line() {
    ++number_;
    auto [end, error] = std::to_chars(line_, line_ + sizeof line_ - 1, number_);
    (void)error;
    *end = '\n';
    size_ = static_cast<std::size_t>(end - line_) + 1;
    at_ = 0;
  }

  std::uint64_t last_;
  std::uint64_t number_ = 0;
  char line_[24] = {};
  std::size_t size_ = 0;
  std::size_t at_ = 0;
  std::uint64_t seen_ = 0;
};

class SshFlowControl : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    user_ = std::make_unique<TestUser>();
  }
  void TearDown() override {
    server_.reset();
    user_.reset();
  }
  void start_server(SshServerOptions options = {}) {
    server_ = std::make_unique<SshServer>(std::vector<std::string>{user_->name()}, options);
  }

  std::unique_ptr<TestUser> user_;
  std::unique_ptr<SshServer> server_;
};

// The page draws 128 KiB, then takes 4 ms before it draws again: about 30 MB/s,
// slower than the server prints.
constexpr std::size_t kDrawnPerFrame = 128 * 1024;
constexpr auto kFrame = std::chrono::milliseconds(4);

TEST_F(SshFlowControl, A200MegabyteFloodDrawnSlowlyStaysBoundedWholeAndInOrder) {
  constexpr std::uint64_t kLast = 23'500'000;  // "1\n" to "23500000\n": about 200 MB
  const std::uint64_t total = CountedLines::bytes_for(kLast);
  ASSERT_GT(total, 200'000'000u);
  // Raw mode: the terminal passes the bytes unchanged.
  start_server({.force_command = "stty raw -echo; seq 1 " + std::to_string(kLast)});
  InProcessSession session(*server_, *user_);
  session.start();

  CountedLines expected(kLast);
  const long resident_at_start = resident_kib();
  long resident_most = resident_at_start;
  const auto deadline = Clock::now() + std::chrono::seconds(100);
  for (int frame = 0; !session.page().ended(); ++frame) {
    ASSERT_LT(Clock::now(), deadline) << expected.seen() << " of " << total << " bytes drawn";
    const std::string drawn = session.page().draw(kDrawnPerFrame, 1s);
    if (drawn.empty()) continue;
    ASSERT_TRUE(expected.feed(drawn)) << "output differs after byte " << expected.seen();
    session.acknowledge(drawn.size());
    if (frame % 64 == 0) resident_most = std::max(resident_most, resident_kib());
    std::this_thread::sleep_for(kFrame);
  }
  EXPECT_TRUE(expected.complete()) << expected.seen() << " of " << total << " bytes";
  EXPECT_FALSE(session.page().bad_events());
  EXPECT_EQ(session.page().statuses(), (std::vector<std::string>{kConnected, kDisconnected}));
  // Never more than the limit and one round's reads waited for the page...
  EXPECT_LE(session.page().most_unacknowledged(), ssh::kUnacknowledgedLimit + 2 * ssh::kReadChunk);
  // ...and nothing else piled up either (the server's window holds the rest).
  // AddressSanitizer keeps freed memory in quarantine, so there the limit above
  // is the whole check.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(resident_most - resident_at_start, 32 * 1024) << "KiB more resident memory";
#else
  (void)resident_most;
  (void)resident_at_start;
#endif
}

TEST_F(SshFlowControl, CtrlCInAFloodEndsItWithinASecondWithNothingLost) {
  start_server();
  InProcessSession session(*server_, *user_);
  session.start();
  // The marker is put together by the shell, so the echoed command cannot match it.
  session.type("PS1='qel-'\"prompt> \"\r");
  ASSERT_TRUE(session.draw_until("qel-prompt> ", 10s));

  session.type("yes\r");
  std::string flood;
  while (flood.size() < 4 * 1024 * 1024) {
    const std::string drawn = session.page().draw(kDrawnPerFrame, 5s);
    ASSERT_FALSE(drawn.empty()) << "the flood did not come";
    session.acknowledge(drawn.size());
    flood += drawn;
    std::this_thread::sleep_for(kFrame);
  }
  const auto pressed = Clock::now();
  session.type("\x03");
  std::optional<Clock::duration> stopped_after;
  const auto deadline = pressed + 10s;
  while (!stopped_after && Clock::now() < deadline) {
    const std::string drawn = session.page().draw(kDrawnPerFrame, 100ms);
    session.acknowledge(drawn.size());
    flood += drawn;
    if (flood.find("qel-prompt> ", flood.size() - std::min(flood.size(), drawn.size() + 16)) !=
        std::string::npos)
      stopped_after = Clock::now() - pressed;
    std::this_thread::sleep_for(kFrame);
  }
  ASSERT_TRUE(stopped_after) << "no prompt after Ctrl+C";

  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*stopped_after).count();
  std::printf("Ctrl+C to the prompt during a flood drawn at about 30 MB/s: %lld ms\n",
              static_cast<long long>(ms));
  EXPECT_LE(ms, 1000);
  // Nothing after the prompt: the flood is over.
  EXPECT_TRUE(session.page().draw(kDrawnPerFrame, 500ms).empty());

  // Every byte of the flood arrived, in order: "y\r\n" over and over after the
  // echoed command (and the shell's terminal set-up), up to the echoed Ctrl+C.
  const std::size_t echoed = flood.find("yes\r\n");
  ASSERT_NE(echoed, std::string::npos);
  const std::size_t begin = flood.find("y\r\n", echoed + 5);
  const std::size_t end = flood.find("^C");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string_view lines(flood.data() + begin, end - begin);
  ASSERT_GT(lines.size(), 4u * 1024 * 1024 - 64);
  static constexpr char kPattern[] = "y\r\n";
  std::size_t first_wrong = lines.size();
  for (std::size_t i = 0; i < lines.size() && first_wrong == lines.size(); ++i)
    if (lines[i] != kPattern[i % 3]) first_wrong = i;
  EXPECT_EQ(first_wrong, lines.size()) << "the flood is broken at byte " << first_wrong;
  EXPECT_EQ(session.page().statuses(), std::vector<std::string>{kConnected});
}

// Through qel-bridge, a client that acknowledges itself (as the page does): no
// more than the limit goes unacknowledged, and acknowledging lets the rest out.
TEST_F(SshFlowControl, ABridgeClientThatAcknowledgesItselfHoldsTheSessionBack) {
  start_server({.force_command = "stty raw -echo; seq 1 400000"});  // about 2.6 MB
  const std::uint64_t total = CountedLines::bytes_for(400'000);
  BridgeProcess bridge({"QEL_BRIDGE_ACK=client"});
  const std::string id = open_session(bridge, args_for(*server_, *user_));
  ASSERT_TRUE(session_call(bridge, "start_ssh_session", id).contains("ok"));

  // Without acknowledgements the output stops at the limit.
  std::this_thread::sleep_for(1s);
  const std::size_t held = output_of(bridge, id).size();
  EXPECT_GE(held, ssh::kUnacknowledgedLimit);
  EXPECT_LE(held, ssh::kUnacknowledgedLimit + 2 * ssh::kReadChunk);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(output_of(bridge, id).size(), held) << "output went on unacknowledged";

  std::size_t acknowledged = 0;
  const auto deadline = Clock::now() + 60s;
  while (!wait_status(bridge, id, "disconnected", 20ms)) {
    ASSERT_LT(Clock::now(), deadline) << "the output stopped";
    const std::size_t arrived = output_of(bridge, id).size();
    EXPECT_LE(arrived - acknowledged, ssh::kUnacknowledgedLimit + 2 * ssh::kReadChunk);
    if (arrived > acknowledged) {
      // Once the last output has been sent, the session may end before this
      // arrives (the test may not have read all of that output yet); the
      // acknowledgement is then refused as for an ended session, as it is for
      // the page. The checks below see that nothing is missing.
      const json answer =
          session_call(bridge, "ack_ssh_output", id, {{"bytes", arrived - acknowledged}});
      if (!answer.contains("ok")) {
        EXPECT_EQ(error_of(answer), texts::kSessionEnded);
        ASSERT_TRUE(wait_status(bridge, id, "disconnected", 5s));
        break;
      }
      acknowledged = arrived;
    }
  }
  CountedLines expected(400'000);
  EXPECT_TRUE(expected.feed(output_of(bridge, id)));
  EXPECT_TRUE(expected.complete()) << expected.seen() << " of " << total;
  EXPECT_EQ(statuses_of(bridge, id), (std::vector<std::string>{kConnected, kDisconnected}));
}

}  // namespace
}  // namespace qel::test
