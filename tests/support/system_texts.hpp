#pragma once

// The program's own texts as the user must see them, written out here once as
// literals: the tests compare what the code answers with these, never with the
// code's own constants, so that a wrong constant fails a test instead of
// agreeing with itself. Texts that end in "：" are followed by a cause (a
// library, system or store error text).
//
// Plain character arrays: they concatenate with std::string on either side and
// need no initialisation at start-up (tests use them in namespace-scope
// constants of their own).
namespace qel::test::texts {

// The session registry: the four session commands.
inline constexpr char kRegistryBroken[] = "会话状态异常。";
inline constexpr char kNoActiveSession[] = "当前没有活动连接。";
inline constexpr char kSessionStale[] = "SSH 会话已失效。";
inline constexpr char kSessionEnded[] = "SSH 会话已经结束。";

// connect_ssh: the request's checks.
inline constexpr char kBadHost[] = "服务器地址格式不正确。";
inline constexpr char kBadUsername[] = "用户名格式不正确。";
inline constexpr char kBadPort[] = "SSH 端口必须在 1 到 65535 之间。";
inline constexpr char kPasswordMissing[] = "请输入服务器密码。";
inline constexpr char kNoSavedPassword[] = "没有找到已保存的服务器密码，请重新输入。";
inline constexpr char kUnsupportedLoginMethod[] = "不支持的登录方式。";
inline constexpr char kKeyFileMissing[] = "请选择私钥文件。";

// connect_ssh: the connect job.
inline constexpr char kTaskFailed[] = "SSH 连接任务失败：";
inline constexpr char kCannotResolve[] = "无法解析服务器地址。";
inline constexpr char kNoAddress[] = "服务器地址没有可用的网络入口。";
inline constexpr char kConnectFailed[] = "连接服务器失败：";
inline constexpr char kSessionCreateFailed[] = "创建 SSH 会话失败：";
inline constexpr char kHandshakeFailed[] = "SSH 握手失败：";
inline constexpr char kNoFingerprint[] = "无法读取服务器指纹。";
inline constexpr char kHostKeyConfirmRequired[] = "HOST_KEY_CONFIRM_REQUIRED:";
inline constexpr char kHostKeyChanged[] = "HOST_KEY_CHANGED:";
inline constexpr char kLoginFailed[] = "用户名或密码错误，或者服务器未开启密码登录。";
inline constexpr char kExtraVerification[] =
    "服务器要求额外的登录验证（如动态口令），本程序暂不支持。";
inline constexpr char kNotAuthenticated[] = "SSH 身份验证失败。";
// connect_ssh: key and agent logins, in the order of their checks.
inline constexpr char kKeyFileUnreadable[] = "无法读取私钥文件：";
inline constexpr char kKeyUndecodable[] = "私钥口令不正确，或私钥格式不受支持。";
inline constexpr char kKeyRefused[] =
    "服务器拒绝了该私钥，请确认公钥已加入服务器的 authorized_keys。";
inline constexpr char kNoAgent[] = "未找到正在运行的 SSH 代理。";
inline constexpr char kAgentKeysRefused[] = "SSH 代理中没有服务器接受的密钥。";
inline constexpr char kPublicKeyNotOffered[] = "服务器未开启密钥登录。";
inline constexpr char kChannelFailed[] = "创建终端通道失败：";
inline constexpr char kPtyFailed[] = "申请远程终端失败：";
inline constexpr char kShellFailed[] = "启动远程 Shell 失败：";

// ssh-status events: the status and its message.
inline constexpr char kStatusConnected[] = "connected";
inline constexpr char kStatusDisconnected[] = "disconnected";
inline constexpr char kStatusError[] = "error";
inline constexpr char kConnectedMessage[] = "SSH 连接成功";
inline constexpr char kDisconnectedMessage[] = "SSH 连接已断开";
inline constexpr char kWriteFailed[] = "发送终端输入失败：";
inline constexpr char kReadFailed[] = "读取终端输出失败：";

// Saved passwords.
inline constexpr char kBadServerId[] = "服务器凭据标识无效。";
inline constexpr char kStoreUnreachable[] = "无法访问系统凭据管理器：";
inline constexpr char kNothingToSave[] = "没有可保存的密码。";
inline constexpr char kSaveFailed[] = "保存密码失败：";
inline constexpr char kReadSavedFailed[] = "读取已保存密码失败：";
inline constexpr char kDeleteFailed[] = "清除已保存密码失败：";

// open_rdp: the request's checks, and the Windows client.
inline constexpr char kRdpBadAddress[] = "远程桌面服务器地址或端口不正确。";
inline constexpr char kRdpBadUser[] = "远程桌面用户名格式不正确。";
inline constexpr char kRdpPasswordMissing[] = "请输入远程桌面密码。";
inline constexpr char kRdpNoSavedPassword[] = "没有找到已保存的远程桌面密码。";
inline constexpr char kRdpNoTls[] =
    "远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。";
inline constexpr char kMstscCredentialFailed[] = "无法向 Windows 远程桌面提供凭据：";
inline constexpr char kMstscStartFailed[] = "无法启动 Windows 远程桌面：";

// The window program: what a failed start writes before the cause (": " and
// the error's description follow).
inline constexpr char kStartFailure[] = "启动 QEL 失败";

}  // namespace qel::test::texts
