// A save or delete that gnome-keyring leaves unanswered because its daemon was
// stopped between reading a server's password and changing it: a save waits in
// the daemon's queue and lands when it is resumed, after the caller was told it
// failed; a delete is caught at its search. Through the settling store the
// keyring then ends settled: a save undone, a delete repeated (its password
// never comes back). Real daemon in a private D-Bus session (with-keyring.sh);
// only the moment of the stop is scripted.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"
#include "credentials/settling_password_store.hpp"
#include "keyring_fixture.hpp"

namespace qel::credentials {
namespace {

using namespace std::chrono_literals;

constexpr const char* kId = "3b9f0c2e-6d41-4a8e-b5c7-9e2d1f0a4c68";
const std::string kTimedOut =
    "Couldn't access platform secure storage: the Secret Service did not answer in time";

// Stops the keyring daemon just before the first change it passes on: the read
// before it has been answered, the change itself is not.
class StopBeforeChange final : public PasswordStore {
 public:
  explicit StopBeforeChange(PasswordStore& inner) : inner_(inner) {}
  std::optional<StoreError> store(std::string_view id, const Secret& blob, Deadline d) override {
    stop_once();
    return inner_.store(id, blob, d);
  }
  StoredPassword ask(std::string_view id, Deadline d) override { return inner_.ask(id, d); }
  std::optional<StoreError> erase(std::string_view id, Deadline d) override {
    stop_once();
    return inner_.erase(id, d);
  }
  pid_t stopped() const { return stopped_; }

 private:
  void stop_once() {
    if (stopped_ != 0) return;
    stopped_ = test::keyring_daemon_pid();
    if (stopped_ > 0) ::kill(stopped_, SIGSTOP);
  }
  PasswordStore& inner_;
  std::atomic<pid_t> stopped_{0};
};

// What the keyring holds for the server, read past any settling.
std::string held() {
  SecretServiceStore bare;
  SavedPasswordRead read = read_saved_password(bare, kId, std::chrono::steady_clock::now() + 20s);
  if (read.error) return "error: " + read.error->text;
  return read.password ? std::string(read.password->view()) : "none";
}

bool holds_eventually(const std::string& expected) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (held() != expected) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

struct Change {
  std::string name;
  std::optional<std::string> before;  // the password saved before, if any
  std::function<Result<void>(PasswordStore&, Deadline)> run;
  std::string failed;
  // What the keyring holds once the daemon has run again, on the bare store: a
  // late save lands; a delete is caught by the stop at its search, before its
  // Delete is sent, so the password is still there.
  std::string bare;
  // What it holds once settled: a save undone, a delete repeated and never
  // undone.
  std::string settled;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"a save with none saved", std::nullopt,
       [](PasswordStore& s, Deadline d) { return save_server_password(s, kId, Secret("late"), d); },
       "保存密码失败：" + kTimedOut, "late", "none"},
      {"a save over a saved password", "old",
       [](PasswordStore& s, Deadline d) { return save_server_password(s, kId, Secret("late"), d); },
       "保存密码失败：" + kTimedOut, "late", "old"},
      {"a delete", "old",
       [](PasswordStore& s, Deadline d) { return delete_server_password(s, kId, d); },
       "清除已保存密码失败：" + kTimedOut, "old", "none"},
  };
  return all;
}

// Waits (bounded) until nothing is left to settle: the background retry has
// finished its work.
bool settles_eventually(const SettlingPasswordStore& store) {
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (store.unsettled()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The server's items in the keyring, looked at past the store.
std::size_t items() {
  return test::find_items({{"target", std::string(kId) + ".com.vandremoor.ssh-assistant"}}).size();
}

class KeyringLateChange : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    const Change& change = changes()[GetParam()];
    if (change.before) {
      ASSERT_TRUE(save_server_password(real_, kId, Secret(*change.before)));
    }
    ASSERT_EQ(held(), change.before.value_or("none"));
  }
  void TearDown() override {
    if (stopping_.stopped() > 0) ::kill(stopping_.stopped(), SIGCONT);
  }

  SecretServiceStore real_;
  StopBeforeChange stopping_{real_};
};

// Without settling, the keyring ends with whatever the daemon did once it runs
// again: for a save, the change the caller was told had failed. (held() is a
// call the daemon answers after everything queued before it.)
TEST_P(KeyringLateChange, OnTheBareStoreTheDaemonDecides) {
  const Change& change = changes()[GetParam()];
  EXPECT_EQ(change.run(stopping_, std::chrono::steady_clock::now() + 3s).error(), change.failed);
  ASSERT_GT(stopping_.stopped(), 0);
  ::kill(stopping_.stopped(), SIGCONT);
  if (change.bare == "late") {
    EXPECT_TRUE(holds_eventually(change.bare)) << held();
  } else {
    EXPECT_EQ(held(), change.bare);
  }
}

// Through the settling store the keyring ends settled without any further
// call, and stays so: once the retry has finished (a positive signal) the
// keyring holds what it should, a call for the server says the same, and the
// store's end adds nothing. A delete's password never comes back.
TEST_P(KeyringLateChange, IsSettledOnceTheDaemonRunsAgain) {
  const Change& change = changes()[GetParam()];
  {
    SettlingPasswordStore settling(stopping_, 2s, 2s);
    EXPECT_EQ(change.run(settling, std::chrono::steady_clock::now() + 3s).error(), change.failed);
    ASSERT_GT(stopping_.stopped(), 0);
    EXPECT_TRUE(settling.unsettled());
    ::kill(stopping_.stopped(), SIGCONT);
    ASSERT_TRUE(settles_eventually(settling));
    EXPECT_EQ(held(), change.settled);
    const auto has = has_server_password(settling, kId);
    ASSERT_TRUE(has);
    EXPECT_EQ(has.value(), change.settled != "none");
  }
  EXPECT_EQ(held(), change.settled);
  // Exactly one item, or none: settling leaves no second copy.
  EXPECT_EQ(items(), change.settled != "none" ? 1u : 0u);
}

// The store's end, right after the daemon runs again and before the
// background retry's first pause is over: its one attempt settles it, within
// its bound.
TEST_P(KeyringLateChange, IsSettledAtTheStoresEnd) {
  const Change& change = changes()[GetParam()];
  auto settling = std::make_unique<SettlingPasswordStore>(stopping_, 2s, 2s);
  EXPECT_EQ(change.run(*settling, std::chrono::steady_clock::now() + 3s).error(), change.failed);
  ASSERT_GT(stopping_.stopped(), 0);
  ::kill(stopping_.stopped(), SIGCONT);
  const auto ending = std::chrono::steady_clock::now();
  settling.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - ending, 2500ms);
  EXPECT_EQ(held(), change.settled);
  EXPECT_EQ(items(), change.settled != "none" ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Changes, KeyringLateChange, ::testing::Range<std::size_t>(0, 3));

}  // namespace
}  // namespace qel::credentials
