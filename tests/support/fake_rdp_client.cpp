/*
 * Stands in for the Remote Desktop client in tests. Every start is recorded with its login and
 * gets its own Reports queue, shared with the Process it returns. report and end_all push statuses
 * into those queues under each queue's own mutex. Process::follow blocks, pops each status and
 * passes it on until one other than connected ends it. A failure set by fail_with makes start
 * return no process, yet the start is still recorded and its queue still added.
 */
#include "fake_rdp_client.hpp"

namespace qel::test {

class FakeRdpClient::Process final : public rdp::RdpProcess {
 public:
  explicit Process(std::shared_ptr<Reports> reports) : reports_(std::move(reports)) {}
  // Waits with no timeout: it returns only after a status that is not connected, so a test must
  // eventually report one or call end_all.
  void follow(const std::function<void(rdp::RdpStatus)>& report) override {
    for (;;) {
      std::unique_lock lock(reports_->mutex);
      reports_->changed.wait(lock, [&] { return !reports_->queued.empty(); });
      rdp::RdpStatus status = std::move(reports_->queued.front());
      reports_->queued.pop_front();
      // The lock is dropped before calling report so the callback can run while the test keeps
      // queuing statuses.
      lock.unlock();
      const bool last = status.kind != rdp::RdpStatus::Kind::connected;
      report(std::move(status));
      if (last) return;
    }
  }

 private:
  std::shared_ptr<Reports> reports_;
};

rdp::RdpStart FakeRdpClient::start(rdp::RdpLogin login) {
  Start start{login.host,
              login.port,
              login.fullscreen,
              login.user,
              std::string(login.password.view()),
              login.certificate};
  std::lock_guard lock(mutex_);
  starts_.push_back(std::move(start));
  // A queue is added even for a failing start, so report's index always matches the index in
  // starts().
  reports_.push_back(std::make_shared<Reports>());
  if (failure_) return {nullptr, failure_};
  return {std::make_unique<Process>(reports_.back()), std::nullopt};
}

void FakeRdpClient::fail_with(std::optional<rdp::RdpStartFailure> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

void FakeRdpClient::report(std::size_t index, rdp::RdpStatus status) {
  std::shared_ptr<Reports> reports;
  {
    std::lock_guard lock(mutex_);
    // at throws for an index with no start.
    reports = reports_.at(index);
  }
  std::lock_guard lock(reports->mutex);
  reports->queued.push_back(std::move(status));
  reports->changed.notify_all();
}

// The queues are copied under the client lock, then each gets "ended" under its own lock. A
// process that already returned just keeps an unread status.
void FakeRdpClient::end_all() {
  std::vector<std::shared_ptr<Reports>> all;
  {
    std::lock_guard lock(mutex_);
    all = reports_;
  }
  for (const auto& reports : all) {
    std::lock_guard lock(reports->mutex);
    reports->queued.push_back({rdp::RdpStatus::Kind::ended, "ended by the test"});
    reports->changed.notify_all();
  }
}

std::vector<FakeRdpClient::Start> FakeRdpClient::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace qel::test
