/*
 * Plays the middle peer of an RDP connection on loopback. The constructor makes a throwaway TLS
 * certificate, binds a listener and starts one thread that runs serve(). That thread accepts
 * connections one at a time and counts them. The first honest_ get a TLS Confirm and a handshake;
 * every later one goes to downgrade(), which records its request and whatever follows in
 * connections_ under mutex_. Destruction sets stop_, which every wait checks at least every 100
 * ms, then joins the thread.
 */
#include "rdp_downgrade_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace qel::test {

namespace {

using Clock = std::chrono::steady_clock;

// TPKT and X.224 Connection Confirm; with an RDP_NEG_RSP that selects TLS (1)
// or the old RDP security (0), or with no negotiation message at all.
const std::string kConfirmTls(
    "\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00"
    "\x02\x00\x08\x00\x01\x00\x00\x00",
    19);
// The lengths are passed explicitly because the bytes contain zeros, which would cut a string
// built from a plain C literal short.
const std::string kConfirmRdp(
    "\x03\x00\x00\x13\x0e\xd0\x00\x00\x12\x34\x00"
    "\x02\x00\x08\x00\x00\x00\x00\x00",
    19);
const std::string kConfirmBare("\x03\x00\x00\x0b\x06\xd0\x00\x00\x12\x34\x00", 11);

// How long one connection may stay silent before it is given up.
constexpr auto kQuietLimit = std::chrono::seconds(20);

// Waits (in short steps, so that a stop is seen) for something to read.
bool wait_readable(int fd, const std::atomic<bool>& stop, Clock::time_point deadline) {
  // Returns false both when stop is set and when the deadline passes; a failed or empty poll just
  // tries again.
  while (!stop && Clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) return true;
  }
  return false;
}

// One TPKT: its 4-byte header and what its length says follows.
std::string read_tpkt(int fd, const std::atomic<bool>& stop) {
  std::string packet;
  const auto deadline = Clock::now() + kQuietLimit;
  std::size_t wanted = 4;
  while (packet.size() < wanted && wait_readable(fd, stop, deadline)) {
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, wanted - packet.size()), 0);
    if (n <= 0) break;
    packet.append(buffer, static_cast<std::size_t>(n));
    // Only the 4 header bytes are asked for at first. wanted then becomes the TPKT length in bytes
    // 2 and 3, which counts the header, so 0x00 0x2f means 47 bytes in all and 43 more. A peer
    // that closes or goes quiet yields whatever arrived, possibly nothing.
    if (packet.size() == 4)
      wanted = (static_cast<unsigned char>(packet[2]) << 8) | static_cast<unsigned char>(packet[3]);
  }
  return packet;
}

void send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

// A self-signed certificate on a new P-256 key, and its SHA-256 fingerprint.
SSL_CTX* make_tls_context(std::string& fingerprint) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* certificate = X509_new();
  if (key == nullptr || certificate == nullptr) throw std::runtime_error("no key");
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 2 * 24 * 3600);
  X509_set_pubkey(certificate, key);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("qel-downgrade-test"), -1, -1,
                             0);
  X509_set_issuer_name(certificate, name);
  if (X509_sign(certificate, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign");

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  X509_digest(certificate, EVP_sha256(), digest, &size);
  // One ":XX" in upper-case hex per digest byte follows "SHA256", giving 32 groups for SHA-256.
  fingerprint = "SHA256";
  for (unsigned int i = 0; i < size; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, ":%02X", digest[i]);
    fingerprint += hex;
  }

  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  if (context == nullptr || SSL_CTX_use_certificate(context, certificate) != 1 ||
      SSL_CTX_use_PrivateKey(context, key) != 1)
    throw std::runtime_error("cannot make the TLS context");
  // The context holds its own references to the certificate and the key, so the local ones can be
  // released.
  X509_free(certificate);
  EVP_PKEY_free(key);
  return context;
}

}  // namespace

RdpDowngradeServer::RdpDowngradeServer(Confirm confirm, int honest)
    : confirm_(confirm), honest_(honest) {
  tls_ = make_tls_context(fingerprint_);
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname reads back into port_.
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("cannot listen on loopback");
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

RdpDowngradeServer::~RdpDowngradeServer() {
  stop_ = true;
  // stop_ ends serve()'s loop and any per-connection wait within about 100 ms, so the join is
  // bounded. The listener is closed only once nothing polls it.
  thread_.join();
  ::close(listener_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::vector<RdpDowngradeServer::Connection> RdpDowngradeServer::connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void RdpDowngradeServer::serve() {
  // OpenSSL writes with write(): a peer that has gone (the certificate read
  // ends once it has the certificate) must not end the test with SIGPIPE. A
  // signal raised by a write is this thread's own, and stays blocked here.
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
  int seen = 0;
  while (!stop_) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // seen counts every accepted connection. With honest_ = 1 the first is answered honestly and
    // all later ones are downgraded; with honest_ = 0 every one is downgraded.
    if (seen++ < honest_)
      answer_honestly(fd);
    else
      downgrade(fd, read_tpkt(fd, stop_));
    ::close(fd);
  }
}

void RdpDowngradeServer::answer_honestly(int fd) {
  if (read_tpkt(fd, stop_).empty()) return;
  send_all(fd, kConfirmTls);
  SSL* tls = SSL_new(static_cast<SSL_CTX*>(tls_));
  SSL_set_fd(tls, fd);
  // The receive timeout bounds SSL_accept's blocking reads to 10 s, since the handshake does not
  // check stop_.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (SSL_accept(tls) == 1) SSL_shutdown(tls);
  SSL_free(tls);
}

void RdpDowngradeServer::downgrade(int fd, std::string request) {
  {
    std::lock_guard lock(mutex_);
    // The entry is added before the Confirm goes out. Later appends use back(), which is this
    // connection because connections are served strictly one after another.
    connections_.push_back({request, "", false});
  }
  send_all(fd, confirm_ == Confirm::old_rdp_security ? kConfirmRdp : kConfirmBare);
  const auto deadline = Clock::now() + kQuietLimit;
  while (wait_readable(fd, stop_, deadline)) {
    char buffer[4096];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    std::lock_guard lock(mutex_);
    // A closed or failed receive marks the connection closed. A client that stays silent until the
    // deadline or until stop leaves closed false.
    if (n <= 0) {
      connections_.back().closed = true;
      return;
    }
    connections_.back().after_confirm.append(buffer, static_cast<std::size_t>(n));
  }
}

}  // namespace qel::test
