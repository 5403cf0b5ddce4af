// A save or delete that gnome-keyring leaves unanswered because its daemon was
// stopped between reading a server's password and changing it: the change waits
// in the daemon's queue and lands when it is resumed, after the caller was told
// it failed. Through the undoing store the keyring then ends as it was before
// the failed call. Real daemon in a private D-Bus session (with-keyring.sh);
// only the moment of the stop is scripted.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "credentials/saved_passwords.hpp"
#include "credentials/secret_service_store.hpp"
#include "credentials/undoing_password_store.hpp"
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

// What the keyring holds for the server, read past any undoing.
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
  // What the keyring holds once the late change has landed; none for a delete,
  // which a daemon stopped at that moment holds at its search (the Delete itself
  // is never sent; the in-memory double scripts a queued one).
  std::optional<std::string> late;
};

const std::vector<Change>& changes() {
  static const std::vector<Change> all = {
      {"a save with none saved", std::nullopt,
       [](PasswordStore& s, Deadline d) { return save_server_password(s, kId, Secret("late"), d); },
       "保存密码失败：" + kTimedOut, "late"},
      {"a save over a saved password", "old",
       [](PasswordStore& s, Deadline d) { return save_server_password(s, kId, Secret("late"), d); },
       "保存密码失败：" + kTimedOut, "late"},
      {"a delete", "old",
       [](PasswordStore& s, Deadline d) { return delete_server_password(s, kId, d); },
       "清除已保存密码失败：" + kTimedOut, std::nullopt},
  };
  return all;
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

// The fault: on the store alone, the change the caller was told had failed is
// in the keyring once the daemon runs again.
TEST_P(KeyringLateChange, LandsOnTheBareStore) {
  const Change& change = changes()[GetParam()];
  if (!change.late) GTEST_SKIP() << "the stop catches the delete's search, not the change";
  EXPECT_EQ(change.run(stopping_, std::chrono::steady_clock::now() + 3s).error(), change.failed);
  ASSERT_GT(stopping_.stopped(), 0);
  ::kill(stopping_.stopped(), SIGCONT);
  EXPECT_TRUE(holds_eventually(*change.late)) << held();
}

// Through the undoing store the keyring ends as before, without any further
// call; a call for the server then answers accordingly.
TEST_P(KeyringLateChange, IsUndoneOnceTheDaemonRunsAgain) {
  const Change& change = changes()[GetParam()];
  UndoingPasswordStore undoing(stopping_, 10s);
  EXPECT_EQ(change.run(undoing, std::chrono::steady_clock::now() + 3s).error(), change.failed);
  ASSERT_GT(stopping_.stopped(), 0);
  EXPECT_TRUE(undoing.unsettled());
  ::kill(stopping_.stopped(), SIGCONT);
  EXPECT_TRUE(holds_eventually(change.before.value_or("none"))) << held();
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (undoing.unsettled() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(undoing.unsettled());
  EXPECT_EQ(held(), change.before.value_or("none"));
  const auto has = has_server_password(undoing, kId);
  ASSERT_TRUE(has);
  EXPECT_EQ(has.value(), change.before.has_value());
  // Exactly one item, or none: the write-back leaves no second copy.
  const auto items =
      test::find_items({{"target", std::string(kId) + ".com.vandremoor.ssh-assistant"}});
  EXPECT_EQ(items.size(), change.before ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Changes, KeyringLateChange, ::testing::Range<std::size_t>(0, 3));

}  // namespace
}  // namespace qel::credentials
