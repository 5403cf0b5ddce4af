#include "rdp/freerdp_output.hpp"

#include <signal.h>

#include <cctype>
#include <initializer_list>

namespace qel::rdp {

namespace {

using Kind = RdpStatus::Kind;

constexpr std::size_t kMaxErrorText = 300;

bool contains(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

bool contains_any(std::string_view line, std::initializer_list<std::string_view> parts) {
  for (auto part : parts)
    if (contains(line, part)) return true;
  return false;
}

// xfreerdp's exit codes that this program tells apart (others only by name).
constexpr int kExitConnectionFailed = 131;
constexpr int kExitDnsNameNotFound = 140;
constexpr int kExitTlsConnectFailed = 143;
constexpr int kExitTransportFailed = 147;

// At most `limit` bytes, cut between characters: a UTF-8 continuation byte
// (10xxxxxx) is never the first one left out.
std::string_view cut_between_characters(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  return text.substr(0, end);
}

RdpStatus failed(std::string message) {
  return {Kind::failed, std::move(message)};
}

}  // namespace

void FreeRdpOutput::add_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  if (contains(line, "[INFO][com.freerdp.gdi]") && contains(line, "Local framebuffer format"))
    desktop_shown_ = true;
  if (contains(line, "[DEBUG][com.freerdp.core.nego]") &&
      contains_any(line, {"Negotiated TLS security", "Negotiated RDP security"}))
    server_logon_ = true;
  if ((contains(line, "[DEBUG][com.freerdp.core.info]") &&
       contains_any(line, {"- LogonInfoV1:", "- LogonInfoV2:"})) ||
      (contains(line, "[DEBUG][com.freerdp.channels.cliprdr.client]") &&
       line.ends_with("- MonitorReady")))
    logged_on_ = true;
  // The pin did not match: FreeRDP says so, then asks (and finds no answer).
  if (contains_any(line, {"certificate not trusted", "Do you trust the above certificate",
                          "REMOTE HOST IDENTIFICATION HAS CHANGED"}))
    certificate_refused_ = true;
  const auto level = line.find("[ERROR][");
  if (level == std::string_view::npos) return;
  if (contains_any(line, {"Connection refused", "No route to host", "Network is unreachable",
                          "Connection timed out", "Broken pipe", "Host is unreachable"}))
    network_error_ = true;
  for (auto at = line.find("ERRCONNECT_"); at != std::string_view::npos;
       at = line.find("ERRCONNECT_", at + 1)) {
    auto end = at;
    while (end < line.size() &&
           (std::isupper(static_cast<unsigned char>(line[end])) || line[end] == '_' ||
            std::isdigit(static_cast<unsigned char>(line[end]))))
      ++end;
    codes_.insert(std::string(line.substr(at, end - at)));
  }
  // "[ERROR][tag] - message": keep the message.
  auto message = line.substr(level);
  if (const auto dash = message.find("] - "); dash != std::string_view::npos)
    message.remove_prefix(dash + 4);
  last_error_ = std::string(cut_between_characters(message, kMaxErrorText));
}

RdpStatus freerdp_logon_not_accepted() {
  return failed(
      "远程桌面登录失败：服务器没有接受用户名或密码，远程桌面窗口停留在服务器自己的登录界面。");
}

RdpStatus freerdp_outcome(const FreeRdpOutput& output, const std::optional<os::ChildExit>& exit,
                          bool connected) {
  if (!exit) {
    if (connected) return {Kind::ended, "远程桌面会话已结束。"};
    return failed("远程桌面客户端已退出，原因不明。");
  }
  if (exit->signaled) {
    switch (exit->code) {
      case SIGTERM:
      case SIGINT:
      case SIGHUP:
      case SIGKILL:
        return {Kind::ended, "远程桌面客户端已被关闭。"};
      default:
        return failed("远程桌面客户端意外崩溃（信号 " + std::to_string(exit->code) + "）。");
    }
  }
  const int code = exit->code;
  if (code == 0) return {Kind::ended, "远程桌面会话已结束。"};

  if (output.certificate_refused() || output.has_code("ERRCONNECT_TLS_CONNECT_FAILED") ||
      code == kExitTlsConnectFailed) {
    if (output.certificate_refused())
      return failed("远程桌面连接失败：服务器证书与已信任的指纹不一致，连接已中止。");
    return failed("远程桌面连接失败：无法与服务器建立 TLS 加密连接。");
  }
  for (auto name : {"ERRCONNECT_LOGON_FAILURE", "ERRCONNECT_WRONG_PASSWORD",
                    "ERRCONNECT_AUTHENTICATION_FAILED", "ERRCONNECT_NO_OR_MISSING_CREDENTIALS"})
    if (output.has_code(name)) return failed("远程桌面登录失败：用户名或密码错误。");
  if (output.has_code("ERRCONNECT_ACCOUNT_LOCKED_OUT"))
    return failed("远程桌面登录失败：该账户已被锁定。");
  if (output.has_code("ERRCONNECT_ACCOUNT_DISABLED") ||
      output.has_code("ERRCONNECT_ACCOUNT_EXPIRED"))
    return failed("远程桌面登录失败：该账户已停用或已过期。");
  for (auto name : {"ERRCONNECT_PASSWORD_EXPIRED", "ERRCONNECT_PASSWORD_CERTAIN_EXPIRED",
                    "ERRCONNECT_PASSWORD_MUST_CHANGE"})
    if (output.has_code(name)) return failed("远程桌面登录失败：密码已过期，请先修改密码。");
  for (auto name : {"ERRCONNECT_ACCESS_DENIED", "ERRCONNECT_LOGON_TYPE_NOT_GRANTED",
                    "ERRCONNECT_ACCOUNT_RESTRICTION", "ERRCONNECT_INSUFFICIENT_PRIVILEGES"})
    if (output.has_code(name)) return failed("远程桌面登录失败：该账户没有远程桌面登录权限。");
  if (output.has_code("ERRCONNECT_DNS_NAME_NOT_FOUND") || output.has_code("ERRCONNECT_DNS_ERROR") ||
      code == kExitDnsNameNotFound)
    return failed("远程桌面连接失败：无法解析服务器地址。");
  if (!connected && (output.network_error() || output.has_code("ERRCONNECT_CONNECT_FAILED")))
    return failed("远程桌面连接失败：无法连接到服务器，请检查地址、端口和网络。");
  if (connected && (code == kExitConnectionFailed || code == kExitTransportFailed))
    return failed("远程桌面连接已中断：与服务器的连接断开了。");
  // With NLA, a server that refuses the login may simply close the connection
  // during the authentication; the client then reports a broken transport.
  if (!connected &&
      (code == kExitTransportFailed || output.has_code("ERRCONNECT_CONNECT_TRANSPORT_FAILED")))
    return failed("远程桌面登录失败：用户名或密码错误，或该账户不允许远程登录。");
  if (code == kExitConnectionFailed) return failed("远程桌面连接已中断：与服务器的连接断开了。");
  // Codes below 128 tell why the server ended the session.
  if (connected && code < 128) return {Kind::ended, "远程桌面会话已结束。"};
  std::string message = "远程桌面客户端异常退出（退出码 " + std::to_string(code) + "）";
  if (output.has_errors()) return failed(message + "：" + output.last_error());
  return failed(message + "。");
}

}  // namespace qel::rdp
