#pragma once

#include <string_view>

namespace qel {

// Users copy IPv6 addresses from URLs, where they stand in square brackets
// ("[::1]"). A bracketed IPv6 address is answered without its brackets; any
// other text comes back unchanged, so brackets around anything else (a name,
// an IPv4 address, half an address) still meet the host rules and are refused.
std::string_view without_ipv6_brackets(std::string_view host);

}  // namespace qel
