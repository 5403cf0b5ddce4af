#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "rdp/rdp_client.hpp"

namespace qel::test {

// A Remote Desktop client for fault injection: it records each start with the
// login it was handed, and its processes report what the test tells them.
class FakeRdpClient final : public rdp::RdpClient {
 public:
  struct Start {
    std::string host;
    std::uint16_t port;
    bool fullscreen;
    std::string user;
    std::string password;
    rdp::CertificateDigest certificate;
  };

  rdp::RdpStart start(rdp::RdpLogin login) override;

  // The next starts fail with this.
  void fail_with(std::optional<rdp::RdpStartFailure> failure);
  // The process of the start with this index reports this status; a "failed"
  // or "ended" one ends it.
  void report(std::size_t index, rdp::RdpStatus status);
  // Ends every running process with "ended"; their following threads go on.
  void end_all();
  std::vector<Start> starts() const;

 private:
  struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<rdp::RdpStatus> queued;
  };
  class Process;

  mutable std::mutex mutex_;
  std::vector<Start> starts_;
  std::vector<std::shared_ptr<Reports>> reports_;
  std::optional<rdp::RdpStartFailure> failure_;
};

}  // namespace qel::test
