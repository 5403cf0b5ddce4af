/*
 * Turns a libssh2 error code into the text shown to the user. library_error_text asks a session
 * for its last error and hands the code, last code and message to format_library_error. That
 * function prefixes the code and uses the library's own message only when it belongs to the same
 * failure; otherwise the fixed description from library_error_description stands in.
 */
#include "ssh/library_error.hpp"

#include <libssh2.h>

#include <cstdint>

#include "common/utf8.hpp"

namespace qel::ssh {

// A switch over the library's named codes; any other value, including 0 and positive numbers, gets
// "unknown error". Two pairs of codes share a text (key exchange, compression), so the text alone
// does not tell them apart.
std::string_view library_error_description(int code) {
  switch (code) {
    case LIBSSH2_ERROR_SOCKET_NONE:
      return "socket error";
    case LIBSSH2_ERROR_BANNER_RECV:
      return "failed to receive the server's banner";
    case LIBSSH2_ERROR_BANNER_SEND:
      return "failed to send the banner";
    case LIBSSH2_ERROR_INVALID_MAC:
      return "invalid message authentication code";
    case LIBSSH2_ERROR_KEX_FAILURE:
      return "key exchange failed";
    case LIBSSH2_ERROR_ALLOC:
      return "out of memory";
    case LIBSSH2_ERROR_SOCKET_SEND:
      return "failed to send on the socket";
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
      return "key exchange failed";
    case LIBSSH2_ERROR_TIMEOUT:
      return "timed out";
    case LIBSSH2_ERROR_HOSTKEY_INIT:
      return "host key initialisation failed";
    case LIBSSH2_ERROR_HOSTKEY_SIGN:
      return "host key signature check failed";
    case LIBSSH2_ERROR_DECRYPT:
      return "decryption failed";
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
      return "the server disconnected";
    case LIBSSH2_ERROR_PROTO:
      return "protocol error";
    case LIBSSH2_ERROR_PASSWORD_EXPIRED:
      return "password expired";
    case LIBSSH2_ERROR_FILE:
      return "file error";
    case LIBSSH2_ERROR_METHOD_NONE:
      return "no method";
    case LIBSSH2_ERROR_AUTHENTICATION_FAILED:
      return "authentication failed";
    case LIBSSH2_ERROR_PUBLICKEY_UNVERIFIED:
      return "public key not verified";
    case LIBSSH2_ERROR_CHANNEL_OUTOFORDER:
      return "channel message out of order";
    case LIBSSH2_ERROR_CHANNEL_FAILURE:
      return "channel failure";
    case LIBSSH2_ERROR_CHANNEL_REQUEST_DENIED:
      return "channel request denied";
    case LIBSSH2_ERROR_CHANNEL_UNKNOWN:
      return "unknown channel";
    case LIBSSH2_ERROR_CHANNEL_WINDOW_EXCEEDED:
      return "channel window exceeded";
    case LIBSSH2_ERROR_CHANNEL_PACKET_EXCEEDED:
      return "channel packet size exceeded";
    case LIBSSH2_ERROR_CHANNEL_CLOSED:
      return "channel closed";
    case LIBSSH2_ERROR_CHANNEL_EOF_SENT:
      return "end of file already sent on the channel";
    case LIBSSH2_ERROR_SCP_PROTOCOL:
      return "SCP protocol error";
    case LIBSSH2_ERROR_ZLIB:
      return "compression error";
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
      return "socket timed out";
    case LIBSSH2_ERROR_SFTP_PROTOCOL:
      return "SFTP protocol error";
    case LIBSSH2_ERROR_REQUEST_DENIED:
      return "request denied";
    case LIBSSH2_ERROR_METHOD_NOT_SUPPORTED:
      return "method not supported";
    case LIBSSH2_ERROR_INVAL:
      return "invalid argument";
    case LIBSSH2_ERROR_INVALID_POLL_TYPE:
      return "invalid poll type";
    case LIBSSH2_ERROR_PUBLICKEY_PROTOCOL:
      return "public key protocol error";
    case LIBSSH2_ERROR_EAGAIN:
      return "would block";
    case LIBSSH2_ERROR_BUFFER_TOO_SMALL:
      return "buffer too small";
    case LIBSSH2_ERROR_BAD_USE:
      return "bad use of the library";
    case LIBSSH2_ERROR_COMPRESS:
      return "compression error";
    case LIBSSH2_ERROR_OUT_OF_BOUNDARY:
      return "out of bounds";
    case LIBSSH2_ERROR_AGENT_PROTOCOL:
      return "agent protocol error";
    case LIBSSH2_ERROR_SOCKET_RECV:
      return "failed to receive on the socket";
    case LIBSSH2_ERROR_ENCRYPT:
      return "encryption failed";
    case LIBSSH2_ERROR_BAD_SOCKET:
      return "bad socket";
    case LIBSSH2_ERROR_KNOWN_HOSTS:
      return "known hosts error";
    case LIBSSH2_ERROR_CHANNEL_WINDOW_FULL:
      return "channel window full";
    case LIBSSH2_ERROR_KEYFILE_AUTH_FAILED:
      return "key file authentication failed";
    case LIBSSH2_ERROR_RANDGEN:
      return "random generator failed";
    case LIBSSH2_ERROR_MISSING_USERAUTH_BANNER:
      return "missing user authentication banner";
    case LIBSSH2_ERROR_ALGO_UNSUPPORTED:
      return "algorithm unsupported";
    case LIBSSH2_ERROR_MAC_FAILURE:
      return "MAC failure";
    case LIBSSH2_ERROR_HASH_INIT:
      return "hash initialisation failed";
    case LIBSSH2_ERROR_HASH_CALC:
      return "hash calculation failed";
    default:
      return "unknown error";
  }
}

std::string format_library_error(int code, int last_code,
                                 std::optional<std::string_view> last_message) {
  // The code always leads: code -9 starts the result with "[Session(-9)] " whatever message
  // follows.
  std::string text = "[Session(" + std::to_string(code) + ")] ";
  // A last error with another code belongs to some earlier failure, so its message would mislead:
  // code -9 with last code -37 reads "[Session(-9)] timed out".
  if (last_code != code) {
    text += library_error_description(code);
  } else if (!last_message || !is_valid_utf8(*last_message)) {
    // Reached when the codes match but the message is absent or not valid UTF-8; as the
    // descriptions and this placeholder are ASCII, the result is always valid UTF-8.
    text += "<failed to fetch the error message>";
  } else {
    text += *last_message;
  }
  return text;
}

std::string library_error_text(LIBSSH2_SESSION* session, int code) {
  // Without a session the last code passed is 0, so any nonzero code gets its fixed description; a
  // code of 0 itself matches and gets the placeholder.
  if (session == nullptr) return format_library_error(code, 0, std::nullopt);
  char* message = nullptr;
  int length = 0;
  // With the last argument 0 the library hands out its own message buffer rather than a copy, so
  // nothing is freed here; format_library_error copies the view into the returned string.
  const int last_code = libssh2_session_last_error(session, &message, &length, 0);
  std::optional<std::string_view> text;
  // A null pointer or negative length leaves the message absent; the check keeps a negative int
  // from becoming a huge size_t.
  if (message != nullptr && length >= 0) text.emplace(message, static_cast<std::size_t>(length));
  return format_library_error(code, last_code, text);
}

}  // namespace qel::ssh
