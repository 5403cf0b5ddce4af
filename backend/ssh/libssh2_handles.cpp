#include "ssh/libssh2_handles.hpp"

#include <openssl/crypto.h>

#include <cstdlib>
#include <mutex>

namespace qel::ssh {

namespace {

// How long releasing a channel may wait for the server's answer to the close.
constexpr long kReleaseTimeoutMs = 5000;

void exit_libssh2() {
  libssh2_exit();
}

}  // namespace

void ensure_libssh2_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    // Session threads are never joined and may still be inside libcrypto when
    // the process ends; OpenSSL's own exit handler would free its state under
    // them (seen as a hang at exit under Wine). The process's end frees it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    // A failure shows up as a session that cannot be created.
    if (libssh2_init(0) == 0) std::atexit(exit_libssh2);
  });
}

SshSession::~SshSession() {
  if (raw_ != nullptr) {
    // A session still in non-blocking mode would give up freeing a channel whose
    // close is not yet confirmed and leak the whole session; in blocking mode
    // with a bound it finishes.
    libssh2_session_set_blocking(raw_, 1);
    libssh2_session_set_timeout(raw_, kReleaseTimeoutMs);
    libssh2_session_free(raw_);
  }
}

SshChannel::~SshChannel() {
  if (raw_ == nullptr) return;
  LIBSSH2_SESSION* session = session_->raw();
  // libssh2 only frees a channel once the server has confirmed its close; on a
  // non-blocking session it would answer "would block" and keep the memory.
  // Waiting for the confirmation is bounded and happens after the page has been
  // told that the session ended.
  if (libssh2_channel_free(raw_) == LIBSSH2_ERROR_EAGAIN) {
    libssh2_session_set_blocking(session, 1);
    libssh2_session_set_timeout(session, kReleaseTimeoutMs);
    libssh2_channel_free(raw_);
  }
}

}  // namespace qel::ssh
