// A save or delete that the store leaves unanswered, on the in-memory store
// whose hang behaves like a stopped keyring daemon (what was asked still lands
// on release): an unanswered save is undone, an unanswered delete is repeated
// and never undone, nothing asked meanwhile overtakes either, no call waits
// past its own deadline for a background write-back, and at the end what is
// left gets one bounded attempt.
#include "credentials/settling_password_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "credentials/saved_passwords.hpp"
#include "memory_password_store.hpp"

namespace qel::credentials {
namespace {

using namespace std::chrono_literals;
using test::MemoryPasswordStore;
using Bytes = std::optional<std::vector<unsigned char>>;
using Clock = std::chrono::steady_clock;

constexpr const char* kId = "5d1c7a3e-0b6f-4e2a-9c83-1f0e2d4b6a79";
constexpr const char* kOther = "0e6b2f4a-7c31-4d58-a9e2-3b1c5d7f9a04";
const std::string kTimedOut =
    "Couldn't access platform secure storage: the Secret Service did not answer in time";
const std::string kSaveFailed = "保存密码失败：";
const std::string kDeleteFailed = "清除已保存密码失败：";

Bytes utf16(std::string_view ascii) {
  std::vector<unsigned char> out;
  for (char c : ascii) {
    out.push_back(static_cast<unsigned char>(c));
    out.push_back(0);
  }
  return out;
}

// A deadline that a hung call reaches soon.
Deadline soon() {
  return Clock::now() + 200ms;
}

// Waits (bounded) until the store holds `expected` for the server.
bool holds_eventually(const MemoryPasswordStore& store, const Bytes& expected) {
  const auto until = Clock::now() + 30s;
  while (store.find(kId) != expected) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits (bounded) until nothing is left to settle: the background retry has
// done its work.
bool settles_eventually(const SettlingPasswordStore& store) {
  const auto until = Clock::now() + 30s;
  while (store.unsettled()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Waits (bounded) until `count` calls hang in the store.
bool hung_calls_reach(const MemoryPasswordStore& store, int count) {
  const auto until = Clock::now() + 30s;
  while (store.hung_calls() != count) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::string text(const Result<void>& result) {
  return result ? "ok" : result.error();
}
std::string text(const Result<bool>& result) {
  return result ? (result.value() ? "true" : "false") : result.error();
}

Result<void> save_late(PasswordStore& store, Deadline deadline) {
  return save_server_password(store, kId, Secret("late"), deadline);
}
Result<void> delete_it(PasswordStore& store, Deadline deadline) {
  return delete_server_password(store, kId, deadline);
}

// The fault itself: without settling, a change the caller was told had failed
// lands when the store wakes (here the double's late delete is one that did
// reach the daemon).
TEST(UnansweredChange, LandsLateOnABareStore) {
  struct Case {
    std::string name;
    std::function<Result<void>(PasswordStore&, Deadline)> run;
    std::string failed;
    Bytes landed;
  };
  const std::vector<Case> cases = {
      {"save", save_late, kSaveFailed + kTimedOut, utf16("late")},
      {"delete", delete_it, kDeleteFailed + kTimedOut, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasswordStore bare;
    bare.put(kId, *utf16("old"));
    bare.hang_at_next_change();
    EXPECT_EQ(text(c.run(bare, soon())), c.failed);
    EXPECT_EQ(bare.find(kId), utf16("old"));
    bare.hang(false);
    EXPECT_EQ(bare.find(kId), c.landed);
  }
}

// Over a saved password and over none, the state before comes back by the next
// call for the server, or else by the background write-back without any call.
TEST(UnansweredSave, IsUndone) {
  for (const Bytes& before : {Bytes{}, utf16("old")}) {
    for (bool next_call : {true, false}) {
      SCOPED_TRACE(std::string(before ? "over a saved password" : "with none saved") +
                   (next_call ? ", then a call" : ", no call"));
      MemoryPasswordStore inner;
      SettlingPasswordStore store(inner, 2s, 2s);
      if (before) inner.put(kId, *before);
      inner.hang_at_next_change();
      EXPECT_EQ(text(save_late(store, soon())), kSaveFailed + kTimedOut);
      EXPECT_TRUE(store.unsettled());
      inner.hang(false);
      if (next_call) {
        EXPECT_EQ(text(has_server_password(store, kId)), before ? "true" : "false");
      }
      EXPECT_TRUE(holds_eventually(inner, before));
      EXPECT_TRUE(settles_eventually(store));
      EXPECT_EQ(inner.find(kId), before);
    }
  }
}

// A delete whose outcome is unknown, whether it landed late (it had reached
// the store) or never left, ends deleted: it is repeated once the store
// answers, and the password it deleted is never written back. Nothing is read
// for it, so nothing could be.
TEST(UnansweredDelete, IsRepeatedAndNeverUndone) {
  struct Case {
    std::string name;
    std::function<void(MemoryPasswordStore&)> stop;
    std::function<void(MemoryPasswordStore&)> resume;
  };
  const std::vector<Case> cases = {
      {"it lands late", [](MemoryPasswordStore& s) { s.hang_at_next_change(); },
       [](MemoryPasswordStore& s) { s.hang(false); }},
      {"it never left",
       [](MemoryPasswordStore& s) {
         s.fail_erases(
             StoreError{StoreErrorKind::unavailable, "the Secret Service did not answer in time"});
       },
       [](MemoryPasswordStore& s) { s.fail_erases(std::nullopt); }},
  };
  for (const Case& c : cases) {
    for (bool next_call : {true, false}) {
      SCOPED_TRACE(c.name + (next_call ? ", then a call" : ", no call"));
      MemoryPasswordStore inner;
      SettlingPasswordStore store(inner, 2s, 2s);
      inner.put(kId, *utf16("old"));
      c.stop(inner);
      EXPECT_EQ(text(delete_it(store, soon())), kDeleteFailed + kTimedOut);
      EXPECT_TRUE(store.unsettled());
      c.resume(inner);
      if (next_call) {
        EXPECT_EQ(text(has_server_password(store, kId)), "false");
      }
      ASSERT_TRUE(settles_eventually(store));
      EXPECT_EQ(inner.find(kId), std::nullopt);
      EXPECT_EQ(text(has_server_password(store, kId)), "false");
      EXPECT_EQ(inner.stores(), 0) << "something was written back";
      EXPECT_EQ(inner.find(kId), std::nullopt);
    }
  }
}

// While the outcome cannot be settled, every call for the server fails with
// the store's error (none of them reaches the store before it); afterwards
// calls run as usual and nothing undoes them.
TEST(UnansweredChange, LaterCallsForTheServerWaitBehindIt) {
  struct Case {
    std::string name;
    std::function<Result<void>(PasswordStore&, Deadline)> run;
    std::string failed;
    std::string settled;  // what the server has once settled
  };
  const std::vector<Case> cases = {
      {"save", save_late, kSaveFailed + kTimedOut, "true"},
      {"delete", delete_it, kDeleteFailed + kTimedOut, "false"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasswordStore inner;
    SettlingPasswordStore store(inner, 2s, 2s);
    inner.put(kId, *utf16("old"));
    inner.hang_at_next_change();
    EXPECT_EQ(text(c.run(store, soon())), c.failed);
    EXPECT_EQ(text(save_server_password(store, kId, Secret("second"), soon())),
              kSaveFailed + kTimedOut);
    EXPECT_EQ(text(delete_it(store, soon())), kDeleteFailed + kTimedOut);
    EXPECT_EQ(text(has_server_password(store, kId, soon())), "读取已保存密码失败：" + kTimedOut);
    inner.hang(false);
    EXPECT_EQ(text(has_server_password(store, kId)), c.settled);

    EXPECT_EQ(text(save_server_password(store, kId, Secret("third"))), "ok");
    EXPECT_FALSE(store.unsettled());
    EXPECT_EQ(inner.find(kId), utf16("third"));
    EXPECT_EQ(text(has_server_password(store, kId)), "true");
  }
}

// Another server's calls are not held by a write-back that waits.
TEST(UnansweredChange, OtherServersGoOn) {
  MemoryPasswordStore inner;
  SettlingPasswordStore store(inner, 2s, 2s);
  inner.hang_at_next_change();
  EXPECT_FALSE(save_late(store, soon()));
  inner.hang(false);
  // Before the background write-back can have run (or after: either way).
  EXPECT_EQ(text(save_server_password(store, "other-server", Secret("pw"))), "ok");
  EXPECT_EQ(inner.find("other-server"), utf16("pw"));
  EXPECT_TRUE(holds_eventually(inner, std::nullopt));
}

// A store that answers, even with a refusal, leaves nothing to settle; a save
// whose state before cannot be read is not made at all.
TEST(UnansweredChange, AnsweredFailuresKeepNothing) {
  struct Case {
    std::string name;
    std::function<void(MemoryPasswordStore&)> fault;
    std::function<Result<void>(PasswordStore&)> run;
    std::string expected;
    int stores;
  };
  const auto save_new = [](PasswordStore& s) {
    return save_server_password(s, kId, Secret("new"));
  };
  const std::vector<Case> cases = {
      {"the save is refused",
       [](MemoryPasswordStore& s) {
         s.fail_stores(StoreError{StoreErrorKind::failed, "no"});
       },
       save_new, kSaveFailed + "Platform secure storage failure: no", 1},
      {"the state before is locked away",
       [](MemoryPasswordStore& s) {
         s.fail_asks(StoreError{StoreErrorKind::unavailable, "the keyring is locked"});
       },
       save_new, kSaveFailed + "Couldn't access platform secure storage: the keyring is locked", 0},
      {"the delete is refused",
       [](MemoryPasswordStore& s) {
         s.fail_erases(StoreError{StoreErrorKind::failed, "no"});
       },
       [](PasswordStore& s) { return delete_server_password(s, kId); },
       kDeleteFailed + "Platform secure storage failure: no", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasswordStore inner;
    SettlingPasswordStore store(inner, 2s, 2s);
    inner.put(kId, *utf16("old"));
    c.fault(inner);
    EXPECT_EQ(text(c.run(store)), c.expected);
    EXPECT_FALSE(store.unsettled());
    EXPECT_EQ(inner.stores(), c.stores);
    EXPECT_EQ(inner.find(kId), utf16("old"));
  }
}

// A background write-back that hangs holds nothing but its own server: calls
// for other servers are answered at once, and a call for that server gives up
// at its own deadline, not at the write-back's.
TEST(StuckWriteBack, ForegroundCallsKeepTheirOwnLimits) {
  constexpr auto kWriteBackBound = 6s;
  constexpr auto kLimit = 500ms;
  MemoryPasswordStore inner;
  SettlingPasswordStore store(inner, kWriteBackBound, 2s);
  inner.put(kId, *utf16("old"));
  inner.put(kOther, *utf16("other"));
  // The save is given up unanswered; the write-back of what it replaced hangs.
  inner.fail_stores(StoreError{StoreErrorKind::unavailable, "no answer"});
  EXPECT_FALSE(save_late(store, soon()));
  inner.fail_stores(std::nullopt);
  inner.hang_server(kId, true);
  // The background write-back, after its first pause, hangs on the server.
  ASSERT_TRUE(hung_calls_reach(inner, 1));

  struct Case {
    std::string name;
    std::function<std::string(Deadline)> run;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"another server's read",
       [&](Deadline d) { return text(has_server_password(store, kOther, d)); }, "true"},
      {"another server's save",
       [&](Deadline d) { return text(save_server_password(store, kOther, Secret("new"), d)); },
       "ok"},
      {"another server's delete",
       [&](Deadline d) { return text(delete_server_password(store, kOther, d)); }, "ok"},
      {"the same server's read",
       [&](Deadline d) { return text(has_server_password(store, kId, d)); },
       "读取已保存密码失败：" + kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto asked = Clock::now();
    EXPECT_EQ(c.run(asked + kLimit), c.expected);
    EXPECT_LT(Clock::now() - asked, kLimit + 300ms);
  }
  EXPECT_EQ(inner.hung_calls(), 1) << "the write-back did not wait all along";

  // Released: the write-back puts the password back.
  inner.hang_server(kId, false);
  ASSERT_TRUE(settles_eventually(store));
  EXPECT_EQ(inner.find(kId), utf16("old"));
  EXPECT_EQ(inner.find(kOther), std::nullopt);
}

// At the end, what is unsettled gets one attempt (before the background retry's
// first pause is over, so the attempt at the end is the one that settles it).
TEST(AtTheEnd, WhatIsUnsettledGetsOneAttempt) {
  struct Case {
    std::string name;
    Bytes before;
    std::function<void(MemoryPasswordStore&)> stop;
    std::function<Result<void>(PasswordStore&, Deadline)> run;
    std::function<void(MemoryPasswordStore&)> resume;
    Bytes settled;
  };
  const auto hang = [](MemoryPasswordStore& s) { s.hang_at_next_change(); };
  const auto release = [](MemoryPasswordStore& s) { s.hang(false); };
  const std::vector<Case> cases = {
      {"a save with none saved", std::nullopt, hang, save_late, release, std::nullopt},
      {"a save over a saved password", utf16("old"), hang, save_late, release, utf16("old")},
      {"a delete that never left", utf16("old"),
       [](MemoryPasswordStore& s) {
         s.fail_erases(StoreError{StoreErrorKind::unavailable, "no answer"});
       },
       delete_it, [](MemoryPasswordStore& s) { s.fail_erases(std::nullopt); }, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasswordStore inner;
    if (c.before) inner.put(kId, *c.before);
    {
      SettlingPasswordStore store(inner, 2s, 2s);
      c.stop(inner);
      EXPECT_FALSE(c.run(store, soon()));
      c.resume(inner);
    }
    EXPECT_EQ(inner.find(kId), c.settled);
  }
}

// A store that still does not answer at the end holds the end no longer than
// the bound, a write-back under way included.
TEST(AtTheEnd, TheAttemptIsBounded) {
  constexpr auto kBound = 1s;
  MemoryPasswordStore inner;
  inner.put(kId, *utf16("old"));
  inner.put(kOther, *utf16("other"));
  auto store = std::make_unique<SettlingPasswordStore>(inner, kBound, kBound);
  inner.hang_at_next_change();
  EXPECT_FALSE(save_late(*store, soon()));
  EXPECT_FALSE(delete_server_password(*store, kOther, soon()));
  ASSERT_TRUE(hung_calls_reach(inner, 1));
  const auto ending = Clock::now();
  store.reset();
  EXPECT_LT(Clock::now() - ending, kBound + 300ms);
  inner.hang(false);
}

}  // namespace
}  // namespace qel::credentials
