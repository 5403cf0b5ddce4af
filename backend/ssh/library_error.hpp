#pragma once

#include <optional>
#include <string>
#include <string_view>

struct _LIBSSH2_SESSION;

namespace qel::ssh {

// libssh2's error codes that the session treats as "try again later".
inline constexpr int kLibWouldBlock = -37;  // LIBSSH2_ERROR_EAGAIN
inline constexpr int kLibTimedOut = -9;     // LIBSSH2_ERROR_TIMEOUT

// "[Session(<code>)] <message>". The message is the library's last error message
// when the last error has the code of the failed call, else a fixed description
// of the code. A missing or non-UTF-8 message reads "<failed to fetch the error
// message>".
std::string format_library_error(int code, int last_code,
                                 std::optional<std::string_view> last_message);

// The same, asking the session for its last error.
std::string library_error_text(_LIBSSH2_SESSION* session, int code);

// A fixed English description of a libssh2 error code.
std::string_view library_error_description(int code);

}  // namespace qel::ssh
