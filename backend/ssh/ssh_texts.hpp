#pragma once

#include <string_view>

// The texts the user reads about SSH sessions, byte for byte. The page shows them
// unchanged, and reads only the two host-key prefixes.
namespace qel::ssh::texts {

// Checks of the request.
inline constexpr std::string_view kBadHost = "服务器地址格式不正确。";
inline constexpr std::string_view kBadUsername = "用户名格式不正确。";
inline constexpr std::string_view kBadPort = "SSH 端口必须在 1 到 65535 之间。";
inline constexpr std::string_view kPasswordMissing = "请输入服务器密码。";
inline constexpr std::string_view kNoSavedPassword = "没有找到已保存的服务器密码，请重新输入。";
inline constexpr std::string_view kUnsupportedLoginMethod = "不支持的登录方式。";
inline constexpr std::string_view kKeyFileMissing = "请选择私钥文件。";

// The connect job.
inline constexpr std::string_view kTaskFailed = "SSH 连接任务失败：";
inline constexpr std::string_view kCannotResolve = "无法解析服务器地址。";
inline constexpr std::string_view kNoAddress = "服务器地址没有可用的网络入口。";
inline constexpr std::string_view kConnectFailed = "连接服务器失败：";
inline constexpr std::string_view kSessionCreateFailed = "创建 SSH 会话失败：";
inline constexpr std::string_view kHandshakeFailed = "SSH 握手失败：";
// Follows kHandshakeFailed when the server offers no algorithm this program
// accepts (an old server, or one configured with weak algorithms only).
inline constexpr std::string_view kNoCommonAlgorithm =
    "服务器与本程序没有共同支持的加密算法，请检查服务器的 SSH 配置。";
inline constexpr std::string_view kNoFingerprint = "无法读取服务器指纹。";
inline constexpr std::string_view kLoginFailed = "用户名或密码错误，或者服务器未开启密码登录。";
inline constexpr std::string_view kNotAuthenticated = "SSH 身份验证失败。";
inline constexpr std::string_view kExtraVerification =
    "服务器要求额外的登录验证（如动态口令），本程序暂不支持。";
// Key and agent login, in the order they are met.
inline constexpr std::string_view kKeyFileUnreadable = "无法读取私钥文件：";
inline constexpr std::string_view kKeyUndecodable = "私钥口令不正确，或私钥格式不受支持。";
inline constexpr std::string_view kKeyRefused =
    "服务器拒绝了该私钥，请确认公钥已加入服务器的 authorized_keys。";
inline constexpr std::string_view kNoAgent = "未找到正在运行的 SSH 代理。";
inline constexpr std::string_view kAgentKeysRefused = "SSH 代理中没有服务器接受的密钥。";
// A server that does not take keys at all (only passwords): no key or agent
// could ever help, so neither of the two texts above would be true.
inline constexpr std::string_view kPublicKeyNotOffered = "服务器未开启密钥登录。";
inline constexpr std::string_view kChannelFailed = "创建终端通道失败：";
inline constexpr std::string_view kPtyFailed = "申请远程终端失败：";
inline constexpr std::string_view kShellFailed = "启动远程 Shell 失败：";
inline constexpr std::string_view kThreadFailed = "启动 SSH 会话线程失败：";

// Host-key questions; the page reads the fingerprint after the first ":".
inline constexpr std::string_view kHostKeyConfirmRequired = "HOST_KEY_CONFIRM_REQUIRED:";
inline constexpr std::string_view kHostKeyChanged = "HOST_KEY_CHANGED:";

// What the system's own layer said when the TCP connect ran out of time.
inline constexpr std::string_view kConnectTimedOut = "connection timed out";

// Session events.
inline constexpr std::string_view kOutputEvent = "ssh-output";
inline constexpr std::string_view kStatusEvent = "ssh-status";
inline constexpr std::string_view kStatusConnected = "connected";
inline constexpr std::string_view kStatusDisconnected = "disconnected";
inline constexpr std::string_view kStatusError = "error";
inline constexpr std::string_view kConnectedMessage = "SSH 连接成功";
inline constexpr std::string_view kDisconnectedMessage = "SSH 连接已断开";
inline constexpr std::string_view kWriteFailed = "发送终端输入失败：";
inline constexpr std::string_view kReadFailed = "读取终端输出失败：";

}  // namespace qel::ssh::texts
