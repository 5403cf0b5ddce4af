/*
 * Validates and normalises the host, user name and port of a connect request, and picks its
 * password with the SSH error texts. Both name rules are ASCII character whitelists with length
 * bounds, so any other character is refused.
 */
#include "ssh/connect_checks.hpp"

#include <utility>

#include "common/ipv6_brackets.hpp"
#include "common/unicode_trim.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace

bool is_valid_host(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  for (char c : host)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':') return false;
  return true;
}

bool is_valid_username(std::string_view username) {
  if (username.empty() || username.size() > 32) return false;
  for (char c : username)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != '_') return false;
  return true;
}

Result<CheckedTarget> check_connect_target(std::string_view host, std::string_view username,
                                           std::uint16_t port) {
  // White space is trimmed before the brackets come off, so " [::1] " becomes ::1. The user name
  // is only trimmed.
  CheckedTarget target{std::string(without_ipv6_brackets(trim_unicode_whitespace(host))),
                       trim_unicode_whitespace(username)};
  if (!is_valid_host(target.host)) return fail(std::string(texts::kBadHost));
  if (!is_valid_username(target.username)) return fail(std::string(texts::kBadUsername));
  // Any non-zero port passes.
  if (port == 0) return fail(std::string(texts::kBadPort));
  return target;
}

Result<Secret> choose_password(Secret typed, const std::optional<std::string>& credential_id,
                               const SavedPasswordReader& read_saved_password) {
  // The shared helper makes the choice. It receives the SSH texts for a missing typed password and
  // for a missing saved one.
  return qel::choose_password(std::move(typed), credential_id, read_saved_password,
                              {texts::kPasswordMissing, texts::kNoSavedPassword});
}

}  // namespace qel::ssh
