#pragma once

// A session thread in the test's own process over a real OpenSSH server, with a
// sink that plays the page: it queues output events without blocking (as the
// window does), and the test takes ("draws") and acknowledges them at its own
// pace. For checks that need the pump's own numbers (how much output was ever
// unacknowledged) or a hand on the library's socket calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bridge_session.hpp"
#include "ssh/libssh2_channel.hpp"
#include "ssh/open_shell.hpp"
#include "ssh/session_pump.hpp"

namespace qel::test {

class PageSink final : public EventSink {
 public:
  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    std::lock_guard lock(mutex_);
    std::string status;
    std::string message;
    for (auto& [key, value] : payload) {
      if (key == "data") {
        auto bytes = decode_base64(value);
        if (!bytes) bad_events_ = true;
        if (!bytes) continue;
        emitted_ += bytes->size();
        most_unacknowledged_ = std::max(most_unacknowledged_,
                                        emitted_ - acknowledged_.load(std::memory_order_relaxed));
        queued_.push_back(std::move(*bytes));
      }
      if (key == "status") status = value;
      if (key == "message") message = value;
    }
    if (event == "ssh-status") {
      statuses_.push_back(status + ": " + message);
      if (status == "disconnected") ended_ = true;
    }
    changed_.notify_all();
  }

  // Takes queued output, whole events up to about `limit` bytes, waiting up to
  // `timeout` for the first; empty when nothing came.
  std::string draw(std::size_t limit, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return !queued_.empty() || ended_; });
    std::string out;
    while (!queued_.empty() && out.size() < limit) {
      out += queued_.front();
      queued_.pop_front();
    }
    return out;
  }
  void acknowledged(std::size_t bytes) { acknowledged_ += bytes; }

  bool ended() {
    std::lock_guard lock(mutex_);
    return ended_ && queued_.empty();
  }
  std::vector<std::string> statuses() {
    std::lock_guard lock(mutex_);
    return statuses_;
  }
  std::size_t most_unacknowledged() {
    std::lock_guard lock(mutex_);
    return most_unacknowledged_;
  }
  bool bad_events() {
    std::lock_guard lock(mutex_);
    return bad_events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queued_;
  std::vector<std::string> statuses_;
  std::size_t emitted_ = 0;
  std::atomic<std::size_t> acknowledged_{0};
  std::size_t most_unacknowledged_ = 0;
  bool ended_ = false;
  bool bad_events_ = false;
};

// One session: connected as the page would, its thread running until it ends.
class InProcessSession {
 public:
  InProcessSession(const SshServer& server, const TestUser& user) {
    ssh::ConnectJob job{
        "127.0.0.1", server.port(), user.name(), Secret(user.password()), server.fingerprint(), 80,
        24};
    auto shell = ssh::open_ssh_shell(job);
    if (!shell) throw std::runtime_error("connect failed: " + shell.error());
    raw_session_ = shell.value().session->raw();
    auto [sender, receiver] = ssh::make_session_queue();
    sender_.emplace(std::move(sender));
    state_.emplace(ssh::SessionThreadState{
        sink_, "in-process", std::make_unique<ssh::Libssh2Channel>(std::move(shell).value()),
        std::move(receiver)});
  }
  ~InProcessSession() {
    sender_.reset();
    if (thread_.joinable()) thread_.join();
  }

  // The library session, for replacing its socket calls before the start.
  LIBSSH2_SESSION* raw_session() const { return raw_session_; }

  void start() {
    thread_ = std::thread([this] { ssh::run_session(std::move(*state_)); });
    post(ssh::StartCommand{});
  }
  void post(ssh::SessionCommand command) { ASSERT_TRUE(sender_->send(std::move(command))); }
  void type(std::string bytes) { post(ssh::InputCommand{std::move(bytes)}); }

  // Draws and acknowledges everything that arrives until `text` has been seen
  // in the output drawn since the call; false after `timeout`.
  bool draw_until(const std::string& text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string tail;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string got = sink_->draw(1 << 20, 20ms);
      if (got.empty()) continue;
      acknowledge(got.size());
      tail += got;
      if (tail.find(text) != std::string::npos) return true;
      // Only the end can still hold the start of the text.
      if (tail.size() > text.size()) tail.erase(0, tail.size() - text.size());
    }
    return false;
  }
  // Once the session has ended there is nobody to tell.
  void acknowledge(std::size_t bytes) {
    sink_->acknowledged(bytes);
    (void)sender_->send(ssh::AckCommand{static_cast<std::uint32_t>(bytes)});
  }

  PageSink& page() { return *sink_; }

 private:
  std::shared_ptr<PageSink> sink_ = std::make_shared<PageSink>();
  LIBSSH2_SESSION* raw_session_ = nullptr;
  std::optional<ssh::SessionSender> sender_;
  std::optional<ssh::SessionThreadState> state_;
  std::thread thread_;
};

// Resident memory of this process in KiB.
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 10, '\n');
  }
  return 0;
}

}  // namespace qel::test
