/*
 * Exercises SshState, a registry that holds at most one SSH session, and checks its answers, its
 * slot and what reaches the session. A table of cases starts the slot empty, holding a live
 * session, or holding one whose receiving end is gone. It then runs one operation (take_current,
 * install, post or remove) and compares the error text, the id left in the slot and the commands
 * the first session's receiver can still take. FakeSession plays the session thread: open_session
 * makes a queue, keeps its receiver there and hands the sender to the registry inside a
 * SessionEntry. Separate tests cover a session that ended by itself, post order under concurrent
 * threads, the take-then-install step of a new connect, and a registry broken by a holder that
 * threw.
 */
#include "ssh/session_registry.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "session_registry_test_access.hpp"
#include "system_texts.hpp"

namespace qel::ssh {
namespace {

using Strings = std::vector<std::string>;

// The table uses these ids to show that ids match only byte for byte. The upper-case copy, a
// 35-character prefix, a copy with a trailing NUL and the empty string all count as stale.
constexpr std::string_view kId = "0f8c7a52-3b1e-4c2d-9a6f-5e4d3c2b1a09";
constexpr std::string_view kUpperId = "0F8C7A52-3B1E-4C2D-9A6F-5E4D3C2B1A09";
constexpr std::string_view kOtherId = "7d2b9e10-55aa-4f3c-8b21-c0ffee000001";
constexpr std::string_view kNewId = "a1b2c3d4-0000-4000-8000-000000000002";

// Turns a command into short text so that drained queues compare as plain string vectors. Any
// alternative other than start, input or resize prints as "close".
std::string describe(const ssh::SessionCommand& command) {
  if (std::holds_alternative<ssh::StartCommand>(command)) return "start";
  if (auto* input = std::get_if<ssh::InputCommand>(&command)) return "input:" + input->bytes;
  if (auto* resize = std::get_if<ssh::ResizeCommand>(&command))
    return "resize:" + std::to_string(resize->cols) + "x" + std::to_string(resize->rows);
  return "close";
}

// A session as its thread sees it: the receiving end of its channel.
struct FakeSession {
  // Optional so a test can reset it to act as a session thread that has ended; drain dereferences
  // it, so it must be engaged there.
  std::optional<ssh::SessionReceiver> receiver;

  // What the thread would take now; the last element is "<empty>" or "<closed>".
  Strings drain() {
    Strings out;
    // try_receive never blocks, so this takes every queued command and stops at the first empty or
    // closed poll. After a close command the next poll reports closed, giving {"close",
    // "<closed>"}.
    for (;;) {
      ssh::SessionCommand command;
      switch (receiver->try_receive(command)) {
        case ssh::SessionReceiver::Poll::command:
          out.push_back(describe(command));
          break;
        case ssh::SessionReceiver::Poll::empty:
          out.push_back("<empty>");
          return out;
        case ssh::SessionReceiver::Poll::closed:
          out.push_back("<closed>");
          return out;
      }
    }
  }
};

// The receiver stays with the FakeSession and only the sender goes into the entry, so the
// registry's later actions show up in session.drain(). Dropping that sender without a close
// command shows as a lone "<closed>".
SessionEntry open_session(std::string_view id, FakeSession& session) {
  auto [sender, receiver] = ssh::make_session_queue();
  session.receiver.emplace(std::move(receiver));
  return SessionEntry{std::move(sender), std::string(id)};
}

// Reads the registry's private slot through the test access class; nullopt means the slot is
// empty.
std::optional<std::string> slot_id(SshState& state) {
  const auto& slot = SshStateTestAccess::slot(state);
  if (!slot) return std::nullopt;
  return slot->session_id;
}

enum class Start { empty, holding, ended };
enum class Op { take, install, post, remove };

// slot_after is nullopt when the slot must end empty. old_sees is checked only for cases that
// start holding a live session.
struct Case {
  const char* name;
  Start start;
  Op op;
  std::string id;     // for post and remove
  std::string error;  // empty: done
  std::optional<std::string_view> slot_after;
  Strings old_sees;  // what the first session's thread takes afterwards
};

// Errors are compared as exact texts from system_texts, so any change to a message there also
// changes these expectations.
const std::string kNoActive(test::texts::kNoActiveSession);
const std::string kStale(test::texts::kSessionStale);
const std::string kEnded(test::texts::kSessionEnded);
const std::string kIdText(kId);

// The slot's transitions and texts. The first session holds kId; install brings
// in a session with kNewId.
const std::vector<Case> kCases = {
    {"empty_take", Start::empty, Op::take, "", "", std::nullopt, {}},
    {"empty_install", Start::empty, Op::install, "", "", kNewId, {}},
    {"empty_post", Start::empty, Op::post, kIdText, kNoActive, std::nullopt, {}},
    {"empty_remove", Start::empty, Op::remove, kIdText, "", std::nullopt, {}},

    {"holding_take_sends_close",
     Start::holding,
     Op::take,
     "",
     "",
     std::nullopt,
     {"close", "<closed>"}},
    {"holding_install_releases_old_without_close",
     Start::holding,
     Op::install,
     "",
     "",
     kNewId,
     {"<closed>"}},
    {"holding_post_same_id", Start::holding, Op::post, kIdText, "", kId, {"input:x", "<empty>"}},
    {"holding_post_other_id",
     Start::holding,
     Op::post,
     std::string(kOtherId),
     kStale,
     kId,
     {"<empty>"}},
    {"holding_post_id_in_other_case",
     Start::holding,
     Op::post,
     std::string(kUpperId),
     kStale,
     kId,
     {"<empty>"}},
    {"holding_post_id_prefix",
     Start::holding,
     Op::post,
     kIdText.substr(0, 35),
     kStale,
     kId,
     {"<empty>"}},
    {"holding_post_id_with_trailing_nul",
     Start::holding,
     Op::post,
     kIdText + std::string(1, '\0'),
     kStale,
     kId,
     {"<empty>"}},
    {"holding_post_empty_id", Start::holding, Op::post, "", kStale, kId, {"<empty>"}},
    {"holding_remove_same_id_sends_close",
     Start::holding,
     Op::remove,
     kIdText,
     "",
     std::nullopt,
     {"close", "<closed>"}},
    {"holding_remove_other_id",
     Start::holding,
     Op::remove,
     std::string(kOtherId),
     kStale,
     kId,
     {"<empty>"}},
    {"holding_remove_id_in_other_case",
     Start::holding,
     Op::remove,
     std::string(kUpperId),
     kStale,
     kId,
     {"<empty>"}},

    {"ended_take", Start::ended, Op::take, "", "", std::nullopt, {}},
    {"ended_install", Start::ended, Op::install, "", "", kNewId, {}},
    {"ended_post_same_id_keeps_entry", Start::ended, Op::post, kIdText, kEnded, kId, {}},
    {"ended_post_other_id", Start::ended, Op::post, std::string(kOtherId), kStale, kId, {}},
    {"ended_remove_same_id", Start::ended, Op::remove, kIdText, "", std::nullopt, {}},
    {"ended_remove_other_id", Start::ended, Op::remove, std::string(kOtherId), kStale, kId, {}},
};

// Runs once per entry of kCases. Each run is named after the case's name field.
class RegistryTransitions : public ::testing::TestWithParam<Case> {};

TEST_P(RegistryTransitions, AnswerSlotAndSessionCommands) {
  const Case& c = GetParam();
  SshState state;
  FakeSession first;
  if (c.start != Start::empty) {
    // Every non-empty start installs the first session under kId.
    ASSERT_TRUE(state.install(open_session(kId, first)).ok());
    // Dropping the receiver leaves the registry holding a sender whose session is gone. The
    // ended_* cases check that post with the same id then answers kEnded and keeps the entry.
    if (c.start == Start::ended) first.receiver.reset();  // the session thread has ended
  }
  FakeSession second;
  // The lambda turns the switch into one Result. Its final return covers an Op value outside the
  // enum.
  Result<void> result = [&]() -> Result<void> {
    switch (c.op) {
      case Op::take:
        return state.take_current();
      case Op::install:
        return state.install(open_session(kNewId, second));
      case Op::post:
        return state.post(c.id, ssh::InputCommand{"x"});
      case Op::remove:
        return state.remove(c.id);
    }
    return {};
  }();

  if (c.error.empty()) {
    EXPECT_TRUE(result.ok()) << result.error();
  } else {
    // ASSERT stops the test here, so error() is read only on a failed result.
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  EXPECT_EQ(slot_id(state),
            c.slot_after ? std::optional<std::string>(*c.slot_after) : std::nullopt);
  // The old session is drained only when it was live: an empty start has none, and an ended start
  // has no receiver left.
  if (c.start == Start::holding) {
    EXPECT_EQ(first.drain(), c.old_sees);
  }
  // The newly installed session must see no command and an open channel: install itself sends
  // nothing to it.
  if (c.op == Op::install) {
    EXPECT_EQ(second.drain(), Strings{"<empty>"});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryTransitions, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A post with the same id answers kEnded but leaves the entry. Remove clears it, and a later post
// then finds nothing (kNoActive). A second remove on the empty slot still succeeds.
TEST(SshState, SessionThatEndedByItselfIsRemovedByDisconnect) {
  SshState state;
  FakeSession session;
  ASSERT_TRUE(state.install(open_session(kId, session)).ok());
  session.receiver.reset();
  EXPECT_EQ(state.post(kId, ssh::InputCommand{"x"}).error(), kEnded);
  EXPECT_TRUE(state.remove(kId).ok());
  EXPECT_EQ(state.post(kId, ssh::InputCommand{"x"}).error(), kNoActive);
  EXPECT_TRUE(state.remove(kId).ok());
}

// The first part shows that post passes commands through without judging their order or content. A
// resize goes before start, start comes twice, input may be empty, and multi-byte input arrives
// unchanged.
TEST(SshState, PostsArriveInTheOrderTheyTookTheLock) {
  SshState state;
  FakeSession session;
  ASSERT_TRUE(state.install(open_session(kId, session)).ok());
  ASSERT_TRUE(state.post(kId, ssh::ResizeCommand{100, 30}).ok());  // before the start: fine
  ASSERT_TRUE(state.post(kId, ssh::StartCommand{}).ok());
  ASSERT_TRUE(state.post(kId, ssh::StartCommand{}).ok());  // a second start is the thread's call
  ASSERT_TRUE(state.post(kId, ssh::InputCommand{""}).ok());
  ASSERT_TRUE(state.post(kId, ssh::InputCommand{"\xE4\xB8\xAD\r"}).ok());
  EXPECT_EQ(session.drain(), (Strings{"resize:100x30", "start", "start",
                                      "input:", "input:\xE4\xB8\xAD\r", "<empty>"}));

  // Four threads each post 2000 numbered inputs. Threads may interleave, but each thread's numbers
  // must arrive in order.
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&state, t] {
      for (int i = 0; i < kEach; ++i)
        ASSERT_TRUE(
            state.post(kId, ssh::InputCommand{std::to_string(t) + ":" + std::to_string(i)}).ok());
    });
  for (auto& thread : threads) thread.join();
  std::vector<int> next(kThreads, 0);
  const Strings seen = session.drain();
  // 4 × 2000 = 8000 inputs plus the final "<empty>" gives 8001 entries.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEach + 1));
  for (std::size_t k = 0; k + 1 < seen.size(); ++k) {
    // substr(6) drops the six characters of "input:". For example "input:2:17" yields t = 2, i =
    // 17, and next[2] must then be 17.
    const std::string item = seen[k].substr(6);  // after "input:"
    const int t = std::stoi(item.substr(0, item.find(':')));
    const int i = std::stoi(item.substr(item.find(':') + 1));
    ASSERT_EQ(i, next[t]);
    next[t] = i + 1;
  }
}

// take_current sends close to the old session and empties the slot, so kId finds no session. Once
// kNewId is installed, kId is stale for both post and remove.
TEST(SshState, NewConnectTakesTheOldSessionOutBeforeInstallingTheNext) {
  SshState state;
  FakeSession old_session;
  ASSERT_TRUE(state.install(open_session(kId, old_session)).ok());
  ASSERT_TRUE(state.take_current().ok());
  // Between take and install the old id finds no session at all.
  EXPECT_EQ(state.post(kId, ssh::StartCommand{}).error(), kNoActive);
  FakeSession new_session;
  ASSERT_TRUE(state.install(open_session(kNewId, new_session)).ok());
  EXPECT_EQ(state.post(kId, ssh::StartCommand{}).error(), kStale);
  EXPECT_EQ(state.remove(kId).error(), kStale);
  EXPECT_TRUE(state.post(kNewId, ssh::StartCommand{}).ok());
  EXPECT_EQ(old_session.drain(), (Strings{"close", "<closed>"}));
  EXPECT_EQ(new_session.drain(), (Strings{"start", "<empty>"}));
}

// fail_while_holding throws while holding the registry. From then on every operation answers
// kRegistryBroken, for any id, in both rounds. The slot keeps kId and the current session receives
// nothing.
TEST(SshState, AFailedHolderBreaksEveryOperationAndLeavesTheSlotAlone) {
  SshState state;
  FakeSession current;
  ASSERT_TRUE(state.install(open_session(kId, current)).ok());
  EXPECT_THROW(SshStateTestAccess::fail_while_holding(state), std::runtime_error);

  const std::string broken(test::texts::kRegistryBroken);
  for (int round = 0; round < 2; ++round) {  // it stays broken
    EXPECT_EQ(state.take_current().error(), broken);
    EXPECT_EQ(state.post(kId, ssh::StartCommand{}).error(), broken);
    EXPECT_EQ(state.post(kOtherId, ssh::StartCommand{}).error(), broken);
    EXPECT_EQ(state.remove(kId).error(), broken);
    EXPECT_EQ(state.remove(kOtherId).error(), broken);
    FakeSession refused;
    EXPECT_EQ(state.install(open_session(kNewId, refused)).error(), broken);
    // The refused entry was released: its session thread sees its channel closed.
    EXPECT_EQ(refused.drain(), Strings{"<closed>"});
  }
  EXPECT_EQ(slot_id(state), std::string(kId));
  // Nothing reached the current session, and its channel is still open.
  EXPECT_EQ(current.drain(), Strings{"<empty>"});
}

// Even with an empty slot the throw breaks the registry. take_current returning at all shows the
// lock was released.
TEST(SshState, AFailedHolderOnAnEmptyRegistryBreaksItToo) {
  SshState state;
  EXPECT_THROW(SshStateTestAccess::fail_while_holding(state), std::runtime_error);
  EXPECT_EQ(state.remove(kId).error(), std::string(test::texts::kRegistryBroken));
  EXPECT_EQ(slot_id(state), std::nullopt);
  // The failing holder released the lock on its way out: nothing deadlocks.
  EXPECT_EQ(state.take_current().error(), std::string(test::texts::kRegistryBroken));
}

}  // namespace
}  // namespace qel::ssh
