/*
 * Checks host names and user names against fixed ASCII character sets and length caps, and builds
 * the address shown to the user from a host and a port.
 */
#include "rdp/rdp_rules.hpp"

namespace qel::rdp {

namespace {

bool is_alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

template <class Allowed>
bool all_of(std::string_view text, Allowed allowed) {
  for (char c : text)
    if (!allowed(c)) return false;
  return true;
}

}  // namespace

bool is_valid_rdp_host(std::string_view host) {
  return !host.empty() && host.size() <= 253 &&
         all_of(host, [](char c) { return is_alnum(c) || c == '-' || c == '.' || c == ':'; });
}

bool is_valid_rdp_user(std::string_view user) {
  return !user.empty() && user.size() <= 128 && all_of(user, [](char c) {
    return is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '@' || c == '\\';
  });
}

std::string rdp_server_address(std::string_view host, std::uint16_t port) {
  // Port 3389 drops the port; "fe80::1" with 3390 becomes "[fe80::1]:3390", and "srv" with 3390
  // becomes "srv:3390".
  if (port == 3389) return std::string(host);
  if (is_ipv6_literal(host)) return "[" + std::string(host) + "]:" + std::to_string(port);
  return std::string(host) + ":" + std::to_string(port);
}

bool is_ipv6_literal(std::string_view host) {
  // Any colon counts, with no further check of the address's form.
  return host.find(':') != std::string_view::npos;
}

}  // namespace qel::rdp
