#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::rdp {

// 1 to 253 bytes of ASCII letters, digits, "-", "." and ":".
bool is_valid_rdp_host(std::string_view host);
// 1 to 128 bytes of ASCII letters, digits, "-", ".", "_", "@" and "\".
bool is_valid_rdp_user(std::string_view user);

// A host of the rules above with a ":" in it can only be an IPv6 address.
bool is_ipv6_literal(std::string_view host);

// How the server is named to the user: the host alone for port 3389, else
// "<host>:<port>", with an IPv6 address in brackets ("[fe80::1]:3390").
std::string rdp_server_address(std::string_view host, std::uint16_t port);

}  // namespace qel::rdp
