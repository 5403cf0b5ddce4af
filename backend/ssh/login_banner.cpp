#include "ssh/login_banner.hpp"

#include <cstring>

namespace qel::ssh {

std::string login_banner(LIBSSH2_SESSION* session) {
  char* banner = nullptr;
  if (libssh2_userauth_banner(session, &banner) != 0 || banner == nullptr) return {};
  // The library hands the banner over as a C string: it ends at a NUL byte.
  return with_terminal_line_ends(std::string_view(banner, std::strlen(banner)));
}

std::string with_terminal_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
    out += text[i];
  }
  return out;
}

}  // namespace qel::ssh
