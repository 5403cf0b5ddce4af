#include "ssh/key_login.hpp"

#include <string_view>

#include "common/secure_wipe.hpp"
#include "ssh/key_file.hpp"
#include "ssh/password_login.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

constexpr std::string_view kPublicKeyMethod = "publickey";

// The login methods the server names after the "none" question, or nothing when
// it let the user in without any (`accepted`) or did not answer.
struct Offer {
  bool accepted = false;
  bool answered = false;
  bool publickey = false;
};

Offer ask_methods(LIBSSH2_SESSION* session, const std::string& username) {
  const char* methods =
      libssh2_userauth_list(session, username.data(), static_cast<unsigned>(username.size()));
  if (methods == nullptr) return {libssh2_userauth_authenticated(session) != 0, false, false};
  return {false, true, offers_method(methods, kPublicKeyMethod)};
}

}  // namespace

KeyAttempt key_attempt_of(int library_code) {
  switch (library_code) {
    case 0:
      return KeyAttempt::kAccepted;
    // Raised while the key is decoded, before anything is sent: a wrong or
    // missing passphrase, a format or key type the engine cannot read.
    case LIBSSH2_ERROR_FILE:
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
    case LIBSSH2_ERROR_METHOD_NONE:
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
    case LIBSSH2_ERROR_ALGO_UNSUPPORTED:
      return KeyAttempt::kUndecodable;
    // The server's "no" to the key offered, or to its signature.
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
      return KeyAttempt::kRefused;
    default:
      return KeyAttempt::kBroken;
  }
}

Result<void> log_in_with_key(LIBSSH2_SESSION* session, const std::string& username,
                             const std::string& key_file, Secret& passphrase) {
  struct WipeAtEnd {
    Secret& secret;
    ~WipeAtEnd() { secret.wipe_now(); }
  } wipe_at_end{passphrase};

  auto key = read_key_file(key_file);
  if (!key) return std::move(key).take_error();
  // The library takes the passphrase up to its first NUL: a key opened with
  // less than was typed must not count as opened.
  if (passphrase.view().find('\0') != std::string_view::npos)
    return fail(std::string(texts::kKeyUndecodable));

  const Offer offer = ask_methods(session, username);
  if (offer.accepted) return {};
  if (!offer.answered) return fail(std::string(texts::kNotAuthenticated));

  // The public half is derived from the private key; the library decodes the key
  // before it sends anything, so a passphrase or format problem is told apart
  // from the server's answer even where the server takes no keys.
  const int rc = libssh2_userauth_publickey_frommemory(
      session, username.data(), username.size(), nullptr, 0,
      reinterpret_cast<const char*>(key.value().bytes().data()), key.value().size(),
      passphrase.c_str());
  // The crypto library's PEM reader leaves copies of the passphrase in the
  // frames it has returned from.
  scrub_stack();
  switch (key_attempt_of(rc)) {
    case KeyAttempt::kAccepted:
      return {};
    case KeyAttempt::kUndecodable:
      return fail(std::string(texts::kKeyUndecodable));
    case KeyAttempt::kRefused:
      return fail(std::string(offer.publickey ? texts::kKeyRefused : texts::kPublicKeyNotOffered));
    case KeyAttempt::kBroken:
      break;
  }
  return fail(std::string(texts::kNotAuthenticated));
}

}  // namespace qel::ssh
