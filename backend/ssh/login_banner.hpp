#pragma once

#include <libssh2.h>

#include <string>
#include <string_view>

namespace qel::ssh {

// The text the server sent before the login (its `Banner`, often a legal
// notice), as the terminal should receive it; "" when it sent none. The library
// keeps the banner that came with the answer to the first login request.
std::string login_banner(LIBSSH2_SESSION* session);

// The text with every line feed that has no carriage return before it turned
// into CR LF: the server's text uses bare line feeds, which a terminal would draw
// as a staircase. Other bytes, valid UTF-8 or not, pass unchanged.
std::string with_terminal_line_ends(std::string_view text);

}  // namespace qel::ssh
