/*
 * Builds an rdp::RdpRequest from plain values, moving each string in and wrapping the password in
 * Secret; credential_id and fullscreen default to none and false.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "rdp/rdp_launcher.hpp"

namespace qel::test {

// An open_rdp request as the page sends it.
inline rdp::RdpRequest rdp_request(std::string host, std::uint16_t port, std::string user,
                                   std::string password,
                                   std::optional<std::string> credential_id = std::nullopt,
                                   bool fullscreen = false) {
  rdp::RdpRequest r;
  r.host = std::move(host);
  r.port = port;
  r.username = std::move(user);
  r.password = Secret(std::move(password));
  r.credential_id = std::move(credential_id);
  r.fullscreen = fullscreen;
  return r;
}

}  // namespace qel::test
