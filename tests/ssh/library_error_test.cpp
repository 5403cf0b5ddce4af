// The library error text.
#include "ssh/library_error.hpp"

#include <gtest/gtest.h>
#include <libssh2.h>

#include "ssh/tcp_socket.hpp"

namespace qel::ssh {
namespace {

// The table pins the text format_library_error builds, always "[Session(code)] " and then a text.
// When last_code equals code and a message came back as valid UTF-8, that message is used
// verbatim, whatever its script, even when empty. A stray byte, a sequence cut short, an overlong
// form or a surrogate all give the placeholder. When the codes differ, the code's own description
// is used, and a code with none gives "unknown error".
TEST(LibraryErrorText, Forms) {
  struct Case {
    int code;
    int last_code;
    // std::nullopt means no message came back: with equal codes that gives the placeholder, and
    // with differing codes the code's description.
    std::optional<std::string_view> message;
    std::string expected;
  };
  const Case cases[] = {
      {-18, -18, "Authentication failed (username/password)",
       "[Session(-18)] Authentication failed (username/password)"},
      {-9, -9, "Timed out waiting on socket", "[Session(-9)] Timed out waiting on socket"},
      {-43, -43, "Ошибка сокета ✓", "[Session(-43)] Ошибка сокета ✓"},
      // The last error belongs to another call: the code's own description.
      {-22, -37, "Would block", "[Session(-22)] channel request denied"},
      {-21, 0, std::nullopt, "[Session(-21)] channel failure"},
      {-999, 0, std::nullopt, "[Session(-999)] unknown error"},
      {-5, -5, std::nullopt, "[Session(-5)] <failed to fetch the error message>"},
      {-5, -5, std::string_view("bad \xff byte"),
       "[Session(-5)] <failed to fetch the error message>"},
      {-5, -5, std::string_view("cut \xe4\xb8"),
       "[Session(-5)] <failed to fetch the error message>"},
      {-5, -5, std::string_view("overlong \xc0\xaf"),
       "[Session(-5)] <failed to fetch the error message>"},
      {-5, -5, std::string_view("surrogate \xed\xa0\x80"),
       "[Session(-5)] <failed to fetch the error message>"},
      {-5, -5, "", "[Session(-5)] "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(format_library_error(c.code, c.last_code, c.message), c.expected);
  }
}

// library_error_text fetches the session's last error itself, so its result is checked against
// what libssh2 reports directly for the same session.
TEST(LibraryErrorText, AsksTheSessionForItsLastError) {
  ASSERT_EQ(libssh2_init(0), 0);
  LIBSSH2_SESSION* session = libssh2_session_init();
  ASSERT_NE(session, nullptr);
  // A fresh session has no error yet: the code's description is used.
  EXPECT_EQ(library_error_text(session, -9), "[Session(-9)] timed out");
  // A call that fails leaves its message.
  LIBSSH2_CHANNEL* channel = libssh2_channel_open_session(session);
  // The session never connected, so the open must fail; that failure leaves its code and message
  // on the session for the next lines to read.
  EXPECT_EQ(channel, nullptr);
  const int code = libssh2_session_last_errno(session);
  char* message = nullptr;
  // With a buffer length of 0, libssh2 hands back a pointer into the session's own storage, so the
  // message is read before the session is freed.
  libssh2_session_last_error(session, &message, nullptr, 0);
  EXPECT_EQ(library_error_text(session, code),
            "[Session(" + std::to_string(code) + ")] " + std::string(message));
  libssh2_session_free(session);
}

}  // namespace
}  // namespace qel::ssh
