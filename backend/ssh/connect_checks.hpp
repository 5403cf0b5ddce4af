#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/password_choice.hpp"
#include "common/result.hpp"

namespace qel::ssh {

// Host and user name after trimming, both checked.
struct CheckedTarget {
  std::string host;
  std::string username;
};

// Trims Unicode white space off host and user name and takes the brackets off
// a bracketed IPv6 address ("[::1]" is ::1), then applies the host rule, the
// user-name rule and the port rule, in that order; the first failure answers.
Result<CheckedTarget> check_connect_target(std::string_view host, std::string_view username,
                                           std::uint16_t port);

// Host rule: 1 to 253 of ASCII letters, digits, "-", "." and ":".
bool is_valid_host(std::string_view host);
// User-name rule: 1 to 32 of ASCII letters, digits, "-", "." and "_".
bool is_valid_username(std::string_view username);

// The password of a connect request: the typed one, else the saved one of the
// credential id, with the SSH texts when there is none.
Result<Secret> choose_password(Secret typed, const std::optional<std::string>& credential_id,
                               const SavedPasswordReader& read_saved_password);

}  // namespace qel::ssh
