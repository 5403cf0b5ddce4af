// A save or delete that the store leaves unanswered, on the in-memory store
// whose hang behaves like a stopped keyring daemon (what was asked still lands
// on release): once the store answers again it holds what it held before the
// failed call, and nothing asked meanwhile overtakes the write-back.
#include "credentials/undoing_password_store.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

constexpr const char* kId = "5d1c7a3e-0b6f-4e2a-9c83-1f0e2d4b6a79";
const std::string kTimedOut =
    "Couldn't access platform secure storage: the Secret Service did not answer in time";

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
  return std::chrono::steady_clock::now() + 200ms;
}

// Waits (bounded) until the store holds `expected` for the server.
bool holds_eventually(const MemoryPasswordStore& store, const Bytes& expected) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (store.find(kId) != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string text(const Result<void>& result) {
  return result ? "ok" : result.error();
}
std::string text(const Result<bool>& result) {
  return result ? (result.value() ? "true" : "false") : result.error();
}

struct Change {
  std::string name;
  std::function<Result<void>(PasswordStore&, Deadline)> run;
  std::string failed_prefix;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"save",
       [](PasswordStore& s, Deadline d) { return save_server_password(s, kId, Secret("late"), d); },
       "保存密码失败："},
      {"delete", [](PasswordStore& s, Deadline d) { return delete_server_password(s, kId, d); },
       "清除已保存密码失败："},
  };
  return all;
}

// The fault itself: without the undoing store, the change the caller was told
// had failed lands when the store wakes.
TEST(UnansweredChange, LandsLateOnABareStore) {
  MemoryPasswordStore bare;
  bare.hang_at_next_change();
  EXPECT_EQ(text(save_server_password(bare, kId, Secret("late"), soon())),
            "保存密码失败：" + kTimedOut);
  bare.hang(false);
  EXPECT_EQ(bare.find(kId), utf16("late"));
}

// Saves and deletes, over a saved password and over none; the state before
// comes back by the next call for the server, or else by the background
// write-back without any call.
TEST(UnansweredChange, TheStoreEndsAsItWasBeforeTheFailedCall) {
  for (const Change& change : changes()) {
    for (const Bytes& before : {Bytes{}, utf16("old")}) {
      for (bool next_call : {true, false}) {
        SCOPED_TRACE(change.name + (before ? " over a saved password" : " with none saved") +
                     (next_call ? ", then a call" : ", no call"));
        MemoryPasswordStore inner;
        UndoingPasswordStore store(inner, 2s);
        if (before) inner.put(kId, *before);
        inner.hang_at_next_change();
        EXPECT_EQ(text(change.run(store, soon())), change.failed_prefix + kTimedOut);
        EXPECT_TRUE(store.unsettled());
        inner.hang(false);
        if (next_call) {
          EXPECT_EQ(text(has_server_password(store, kId)), before ? "true" : "false");
        }
        EXPECT_TRUE(holds_eventually(inner, before));
        EXPECT_EQ(inner.find(kId), before);
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (store.unsettled() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(20ms);
        EXPECT_FALSE(store.unsettled());
      }
    }
  }
}

// While the write-back cannot be done, every call for the server fails with
// the store's error (none of them reaches the store before it); afterwards
// calls run as usual and nothing undoes them.
TEST(UnansweredChange, LaterCallsForTheServerWaitBehindTheWriteBack) {
  MemoryPasswordStore inner;
  UndoingPasswordStore store(inner, 2s);
  inner.hang_at_next_change();
  EXPECT_EQ(text(save_server_password(store, kId, Secret("first"), soon())),
            "保存密码失败：" + kTimedOut);
  EXPECT_EQ(text(save_server_password(store, kId, Secret("second"), soon())),
            "保存密码失败：" + kTimedOut);
  EXPECT_EQ(text(delete_server_password(store, kId, soon())), "清除已保存密码失败：" + kTimedOut);
  EXPECT_EQ(text(has_server_password(store, kId, soon())), "读取已保存密码失败：" + kTimedOut);
  inner.hang(false);
  EXPECT_EQ(text(has_server_password(store, kId)), "false");
  EXPECT_EQ(inner.find(kId), std::nullopt);

  EXPECT_EQ(text(save_server_password(store, kId, Secret("third"))), "ok");
  EXPECT_FALSE(store.unsettled());
  EXPECT_EQ(inner.find(kId), utf16("third"));
  EXPECT_EQ(text(has_server_password(store, kId)), "true");
}

// Another server's calls are not held by a write-back that waits.
TEST(UnansweredChange, OtherServersGoOn) {
  MemoryPasswordStore inner;
  UndoingPasswordStore store(inner, 2s);
  inner.hang_at_next_change();
  EXPECT_FALSE(save_server_password(store, kId, Secret("late"), soon()));
  inner.hang(false);
  // Before the background write-back can have run (or after: either way).
  EXPECT_EQ(text(save_server_password(store, "other-server", Secret("pw"))), "ok");
  EXPECT_EQ(inner.find("other-server"), utf16("pw"));
  EXPECT_TRUE(holds_eventually(inner, std::nullopt));
}

// A store that answers, even with a refusal, leaves nothing to write back; one
// whose state before cannot be read is not changed at all.
TEST(UnansweredChange, AnsweredFailuresKeepNothing) {
  struct Case {
    std::string name;
    std::function<void(MemoryPasswordStore&)> fault;
    std::string expected;
    int stores;
  };
  const std::vector<Case> cases = {
      {"the change is refused",
       [](MemoryPasswordStore& s) {
         s.fail_stores(StoreError{StoreErrorKind::failed, "no"});
       },
       "保存密码失败：Platform secure storage failure: no", 1},
      {"the state before is locked away",
       [](MemoryPasswordStore& s) {
         s.fail_asks(StoreError{StoreErrorKind::unavailable, "the keyring is locked"});
       },
       "保存密码失败：Couldn't access platform secure storage: the keyring is locked", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryPasswordStore inner;
    UndoingPasswordStore store(inner, 2s);
    inner.put(kId, *utf16("old"));
    c.fault(inner);
    EXPECT_EQ(text(save_server_password(store, kId, Secret("new"))), c.expected);
    EXPECT_FALSE(store.unsettled());
    EXPECT_EQ(inner.stores(), c.stores);
    EXPECT_EQ(inner.find(kId), utf16("old"));
  }
}

}  // namespace
}  // namespace qel::credentials
