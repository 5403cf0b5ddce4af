#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "common/os/fd.hpp"

namespace qel::os {

// Why a TCP connect gave up. Each protocol words these in its own texts.
struct TcpConnectFailure {
  enum class Kind {
    cannot_resolve,  // the resolver found nothing
    no_address,      // it answered, but with an empty list
    timed_out,       // the limit passed before the connect ended
    system,          // the system refused: `error` holds the errno
  };
  Kind kind;
  int error = 0;
};

struct TcpConnection {
  Fd socket;  // open when connected: non-blocking and closed on exec
  std::optional<TcpConnectFailure> failure;
};

// Resolves the host (a name or a numeric address, IPv6 without brackets) with
// the system resolver, keeps only its first address and connects to it within
// the limit. No fallback to further addresses: the user asked for this server,
// and trying others would hide which one answered.
TcpConnection connect_tcp(std::string_view host, std::uint16_t port,
                          std::chrono::milliseconds limit);

}  // namespace qel::os
