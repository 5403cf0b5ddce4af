#pragma once

#include <libssh2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace qel::ssh {

using NativeSocket = libssh2_socket_t;

// A TCP socket, closed when released. Move-only.
class TcpSocket {
 public:
  TcpSocket() = default;
  explicit TcpSocket(NativeSocket socket) : socket_(socket) {}
  TcpSocket(TcpSocket&& other) noexcept;
  TcpSocket& operator=(TcpSocket&& other) noexcept;
  TcpSocket(const TcpSocket&) = delete;
  TcpSocket& operator=(const TcpSocket&) = delete;
  ~TcpSocket();

  NativeSocket native() const { return socket_; }
  bool is_open() const;

 private:
  void close() noexcept;
  NativeSocket socket_ = LIBSSH2_INVALID_SOCKET;
};

struct TcpLimits {
  // The connect gives up after this long ("connection timed out").
  std::chrono::milliseconds connect{15000};
  // Receive and send timeouts of the connected socket.
  std::chrono::milliseconds io{15000};
  // A dead peer: the system probes an idle connection after `keepalive_idle`,
  // every `keepalive_interval`, and gives the connection up (the next read fails
  // with "timed out") once sent data or probes have gone unanswered for
  // `unanswered`. A healthy peer answers every probe, however long it is idle.
  std::chrono::seconds keepalive_idle{10};
  std::chrono::seconds keepalive_interval{5};
  std::chrono::seconds unanswered{25};
};

// Resolves "host:port" with the system resolver, keeps only its first address
// and connects to it within the limit. No fallback to further addresses: the
// user asked for this server, and trying others would hide which one answered.
// Errors: "无法解析服务器地址。", "服务器地址没有可用的网络入口。",
// "连接服务器失败：" and the system error text.
Result<TcpSocket> connect_tcp(std::string_view host, std::uint16_t port, TcpLimits limits = {});

}  // namespace qel::ssh
