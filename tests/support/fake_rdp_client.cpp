#include "fake_rdp_client.hpp"

namespace qel::test {

class FakeRdpClient::Process final : public rdp::RdpProcess {
 public:
  explicit Process(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  std::optional<int> wait() override {
    std::unique_lock lock(shared_->mutex);
    shared_->ended_cv.wait(lock, [&] { return shared_->ended; });
    return 0;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

rdp::RdpStart FakeRdpClient::start(rdp::RdpLogin login) {
  Start start{login.server_address, login.fullscreen, login.user, std::string(login.password.view())};
  std::lock_guard lock(mutex_);
  starts_.push_back(std::move(start));
  if (failure_) return {nullptr, failure_};
  return {std::make_unique<Process>(shared_), std::nullopt};
}

void FakeRdpClient::fail_with(std::optional<rdp::RdpStartFailure> failure) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(failure);
}

void FakeRdpClient::end_all() {
  std::lock_guard lock(shared_->mutex);
  shared_->ended = true;
  shared_->ended_cv.notify_all();
}

std::vector<FakeRdpClient::Start> FakeRdpClient::starts() const {
  std::lock_guard lock(mutex_);
  return starts_;
}

}  // namespace qel::test
