#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel::credentials {

// 1 to 253 bytes of ASCII letters, digits, "-", "." and ":".
bool is_valid_rdp_host(std::string_view host);
// 1 to 128 bytes of ASCII letters, digits, "-", ".", "_", "@" and "\".
bool is_valid_rdp_user(std::string_view user);

// The host alone for port 3389, else "<host>:<port>".
std::string rdp_server_address(std::string_view host, std::uint16_t port);
// "TERMSRV/<server address>": where Remote Desktop clients look for the login.
std::string rdp_target_name(std::string_view server_address);

}  // namespace qel::credentials
