#pragma once

#include <string_view>

// The texts the user reads about Remote Desktop launches, byte for byte. The page
// shows them unchanged and reads only the two certificate prefixes.
namespace qel::rdp::texts {

// Checks of the request.
inline constexpr std::string_view kBadAddress = "远程桌面服务器地址或端口不正确。";
inline constexpr std::string_view kBadUser = "远程桌面用户名格式不正确。";
inline constexpr std::string_view kPasswordMissing = "请输入远程桌面密码。";
inline constexpr std::string_view kNoSavedPassword = "没有找到已保存的远程桌面密码。";

// Reading the server's certificate before anything is handed to the client.
inline constexpr std::string_view kCannotResolve = "无法解析远程桌面服务器地址。";
inline constexpr std::string_view kNoAddress = "远程桌面服务器地址没有可用的网络入口。";
inline constexpr std::string_view kConnectFailed = "连接远程桌面服务器失败：";
inline constexpr std::string_view kTimedOut = "connection timed out";
inline constexpr std::string_view kNotRdp = "该地址上的服务没有按远程桌面协议应答，请检查端口。";
inline constexpr std::string_view kNoTls =
    "远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。";
inline constexpr std::string_view kNegotiationRefused = "远程桌面服务器拒绝了安全协商（代码 ";
inline constexpr std::string_view kTlsFailed = "与远程桌面服务器的 TLS 握手失败：";
inline constexpr std::string_view kNoCertificate = "无法读取远程桌面服务器证书。";

// Certificate questions; the page reads the fingerprint after the first ":".
inline constexpr std::string_view kCertConfirmRequired = "RDP_CERT_CONFIRM_REQUIRED:";
inline constexpr std::string_view kCertChanged = "RDP_CERT_CHANGED:";

// Starting the client.
inline constexpr std::string_view kStartFailed = "无法启动远程桌面客户端：";

// The client's progress, told by the "rdp-status" event.
inline constexpr std::string_view kStatusEvent = "rdp-status";
inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusEnded = "ended";

}  // namespace qel::rdp::texts
