#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "rdp/server_certificate.hpp"

namespace qel::rdp {

// Reads the server's TLS certificate the way a Remote Desktop client meets it:
// TCP connect, the RDP negotiation, then a TLS handshake on the same connection,
// which is closed right after; nothing of the user is sent. The whole exchange,
// connect included, ends within `limit`.
// Errors: the connect texts, "该地址上的服务没有按远程桌面协议应答…",
// "远程桌面服务器不支持 TLS 加密…", "远程桌面服务器拒绝了安全协商（代码 N）。",
// "与远程桌面服务器的 TLS 握手失败：…", "无法读取远程桌面服务器证书。".
Result<CertificateDigest> read_server_certificate(
    std::string_view host, std::uint16_t port,
    std::chrono::milliseconds limit = std::chrono::seconds(15));

}  // namespace qel::rdp
