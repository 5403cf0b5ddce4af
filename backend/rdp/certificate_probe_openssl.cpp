// The certificate probe on POSIX sockets and OpenSSL.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "common/os/system_error.hpp"
#include "common/os/tcp_connect.hpp"
#include "rdp/certificate_probe.hpp"
#include "rdp/rdp_negotiation.hpp"
#include "rdp/rdp_texts.hpp"

namespace qel::rdp {

namespace {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const { SSL_free(ssl); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// server has gone; that must fail the handshake, not end this program. Blocked
// for this thread only, and a pending one is consumed before unblocking.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_);
  }
  ~SigpipeBlocked() {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
};

Error connect_error(std::string_view detail) {
  return fail(std::string(texts::kConnectFailed) + std::string(detail));
}

// Waits for the socket to become ready for `events` until the deadline.
// 0 when ready, kOutOfTime, or an errno.
constexpr int kOutOfTime = -1;
int wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return kOutOfTime;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (ready < 0 && errno != EINTR) return errno;
    if (ready > 0) return 0;
  }
}

// Sends or receives exactly `size` bytes before the deadline. 0, kOutOfTime, an
// errno, or ECONNRESET when the peer closed early.
int send_all(int fd, const std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (const int waited = wait_ready(fd, POLLOUT, deadline); waited != 0) return waited;
  }
  return 0;
}

int receive_all(int fd, std::uint8_t* data, std::size_t size, Clock::time_point deadline) {
  while (size > 0) {
    const ssize_t n = ::recv(fd, data, size, 0);
    if (n > 0) {
      data += n;
      size -= static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return ECONNRESET;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return errno;
    if (const int waited = wait_ready(fd, POLLIN, deadline); waited != 0) return waited;
  }
  return 0;
}

Error io_error(int error) {
  if (error == kOutOfTime) return connect_error(texts::kTimedOut);
  return connect_error(os::system_error_text(error));
}

// The negotiation: request, then the whole Connection Confirm.
Result<void> negotiate(int fd, Clock::time_point deadline) {
  const auto request = connection_request();
  if (const int sent = send_all(fd, request.data(), request.size(), deadline); sent != 0)
    return io_error(sent);
  std::array<std::uint8_t, kTpktHeaderSize> header{};
  const int got = receive_all(fd, header.data(), header.size(), deadline);
  // A peer that closes at once, or answers with something else, speaks another
  // protocol.
  if (got == ECONNRESET) return fail(std::string(texts::kNotRdp));
  if (got != 0) return io_error(got);
  const std::size_t length = tpkt_length(header);
  if (length == 0) return fail(std::string(texts::kNotRdp));
  std::vector<std::uint8_t> tpkt(header.begin(), header.end());
  tpkt.resize(length);
  const int rest =
      receive_all(fd, tpkt.data() + kTpktHeaderSize, length - kTpktHeaderSize, deadline);
  if (rest == ECONNRESET) return fail(std::string(texts::kNotRdp));
  if (rest != 0) return io_error(rest);

  const NegotiationOutcome outcome = parse_connection_confirm(tpkt);
  switch (outcome.kind) {
    case NegotiationOutcome::Kind::tls:
      return {};
    case NegotiationOutcome::Kind::no_tls:
      return fail(std::string(texts::kNoTls));
    case NegotiationOutcome::Kind::refused:
      return fail(std::string(texts::kNegotiationRefused) + std::to_string(outcome.code) + "）。");
    case NegotiationOutcome::Kind::not_rdp:
      break;
  }
  return fail(std::string(texts::kNotRdp));
}

// OpenSSL's queued reason, else the socket's, else a plain word.
std::string tls_failure_reason(int ssl_error, int saved_errno) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
  }
  if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0) return os::system_error_text(saved_errno);
  if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN)
    return "the server closed the connection";
  return "TLS error " + std::to_string(ssl_error);
}

bool is_ip_literal(const std::string& host) {
  std::array<unsigned char, 16> buffer{};
  return inet_pton(AF_INET, host.c_str(), buffer.data()) == 1 ||
         inet_pton(AF_INET6, host.c_str(), buffer.data()) == 1;
}

Result<CertificateDigest> handshake(int fd, const std::string& host, Clock::time_point deadline) {
  ERR_clear_error();
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return fail(std::string(texts::kTlsFailed) + tls_failure_reason(SSL_ERROR_SSL, 0));
  // Only the certificate is read here, and nothing is sent under this TLS, so
  // old servers (TLS 1.0, small keys) are met as the client would meet them;
  // the trust comes from the fingerprint, not from a certificate chain.
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_NONE, nullptr);
  SSL_CTX_set_security_level(ctx.get(), 0);
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_VERSION);
  std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
  if (!ssl || SSL_set_fd(ssl.get(), fd) != 1)
    return fail(std::string(texts::kTlsFailed) + tls_failure_reason(SSL_ERROR_SSL, 0));
  // Servers that choose their certificate by name get the name, as the client
  // sends it; an address is never a server name.
  if (!is_ip_literal(host)) SSL_set_tlsext_host_name(ssl.get(), host.c_str());

  for (;;) {
    errno = 0;
    const int done = SSL_connect(ssl.get());
    if (done == 1) break;
    const int saved_errno = errno;
    const int error = SSL_get_error(ssl.get(), done);
    short events = 0;
    if (error == SSL_ERROR_WANT_READ) events = POLLIN;
    if (error == SSL_ERROR_WANT_WRITE) events = POLLOUT;
    if (events == 0)
      return fail(std::string(texts::kTlsFailed) + tls_failure_reason(error, saved_errno));
    const int waited = wait_ready(fd, events, deadline);
    if (waited == kOutOfTime) return fail(std::string(texts::kTlsFailed) + "connection timed out");
    if (waited != 0) return fail(std::string(texts::kTlsFailed) + os::system_error_text(waited));
  }

  std::unique_ptr<X509, X509Free> certificate(SSL_get1_peer_certificate(ssl.get()));
  CertificateDigest digest;
  unsigned int size = 0;
  if (!certificate ||
      X509_digest(certificate.get(), EVP_sha256(), digest.bytes.data(), &size) != 1 ||
      size != digest.bytes.size())
    return fail(std::string(texts::kNoCertificate));
  // A polite close; whatever the server makes of it, the connection ends here.
  (void)SSL_shutdown(ssl.get());
  ERR_clear_error();
  return digest;
}

}  // namespace

Result<CertificateDigest> read_server_certificate(std::string_view host, std::uint16_t port,
                                                  std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  os::TcpConnection connection = os::connect_tcp(host, port, limit);
  if (connection.failure) {
    using Kind = os::TcpConnectFailure::Kind;
    switch (connection.failure->kind) {
      case Kind::cannot_resolve:
        return fail(std::string(texts::kCannotResolve));
      case Kind::no_address:
        return fail(std::string(texts::kNoAddress));
      case Kind::timed_out:
        return connect_error(texts::kTimedOut);
      case Kind::system:
        return connect_error(os::system_error_text(connection.failure->error));
    }
  }
  const int fd = connection.socket.get();
  const SigpipeBlocked no_sigpipe;
  if (auto negotiated = negotiate(fd, deadline); !negotiated)
    return std::move(negotiated).take_error();
  return handshake(fd, std::string(host), deadline);
}

}  // namespace qel::rdp
