#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "credentials/credential_store.hpp"
#include "credentials/rdp_client.hpp"

namespace qel::test {

// A Remote Desktop client for fault injection: it records each start together
// with the "TERMSRV/" credential it finds at that moment, and its processes run
// until the test ends them.
class FakeRdpClient final : public credentials::RdpClient {
 public:
  struct Start {
    std::string address;
    bool fullscreen;
    std::optional<std::string> user;  // of the credential found at start
    std::vector<unsigned char> blob;
  };

  explicit FakeRdpClient(credentials::CredentialStore& store) : store_(store) {}

  credentials::RdpStart start(std::string_view server_address, bool fullscreen) override;

  // The next starts fail with this.
  void fail_with(std::optional<credentials::RdpStartFailure> failure);
  // Ends every running process; their clean-up threads go on.
  void end_all();
  std::vector<Start> starts() const;

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended_cv;
    bool ended = false;
  };
  class Process;

  credentials::CredentialStore& store_;
  mutable std::mutex mutex_;
  std::vector<Start> starts_;
  std::optional<credentials::RdpStartFailure> failure_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace qel::test
