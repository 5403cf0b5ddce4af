#pragma once

// A Remote Desktop peer that stands where a man in the middle would, on a free
// loopback port. The first `honest` connections (the program's own certificate
// read, which such a peer simply passes on to the real server) get a proper
// answer: an X.224 Connection Confirm that picks TLS, then a TLS handshake with
// a certificate made for the test. Every later connection (the client's) gets a
// Connection Confirm that picks the old RDP security, or one without any
// negotiation data (as very old servers send), and then everything the client
// sends on it is kept until the client closes it. It answers nothing more: a
// client that went on would send its MCS Connect Initial and wait.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

class RdpDowngradeServer {
 public:
  enum class Confirm { old_rdp_security, no_negotiation_data };
  struct Connection {
    std::string request;        // the client's Connection Request, as sent
    std::string after_confirm;  // all it sent after the Confirm
    bool closed = false;        // the client closed the connection
  };

  explicit RdpDowngradeServer(Confirm confirm, int honest = 1);
  ~RdpDowngradeServer();
  RdpDowngradeServer(const RdpDowngradeServer&) = delete;
  RdpDowngradeServer& operator=(const RdpDowngradeServer&) = delete;

  std::uint16_t port() const { return port_; }
  // The certificate's fingerprint as the program shows it ("SHA256:AA:…").
  const std::string& fingerprint() const { return fingerprint_; }
  // The connections after the honest ones, so far.
  std::vector<Connection> connections() const;

 private:
  void serve();
  void answer_honestly(int fd);
  void downgrade(int fd, std::string request);

  Confirm confirm_;
  int honest_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::string fingerprint_;
  void* tls_ = nullptr;  // the SSL_CTX with the certificate and its key
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Connection> connections_;
  std::thread thread_;
};

}  // namespace qel::test
