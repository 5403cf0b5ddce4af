#include "rdp/freerdp_output.hpp"

#include <signal.h>

#include <cctype>
#include <initializer_list>
#include <optional>

#include "rdp/rdp_texts.hpp"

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

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// One line as FreeRDP's logger writes it.
struct LogLine {
  long pid;
  std::string_view level;
  std::string_view tag;
  std::string_view message;
};

// Reads the logger's prefix off the front of `text`: exactly `count` digits
// (or 1 to `count` when `up_to`), then the character `then`.
bool take_number(std::string_view& text, std::size_t count, char then, long* value = nullptr,
                 bool up_to = false) {
  std::size_t n = 0;
  long number = 0;
  while (n < text.size() && n < count && is_digit(text[n]))
    number = number * 10 + (text[n++] - '0');
  if (n == 0 || (!up_to && n != count) || n >= text.size() || text[n] != then) return false;
  if (value != nullptr) *value = number;
  text.remove_prefix(n + 1);
  return true;
}

bool take(std::string_view& text, std::string_view part) {
  if (!text.starts_with(part)) return false;
  text.remove_prefix(part.size());
  return true;
}

// "[HH:MM:SS:mmm] [pid:tid] [LEVEL][tag] - message", from the first byte on.
std::optional<LogLine> parse_log_line(std::string_view text) {
  LogLine line{};
  if (!take(text, "[") || !take_number(text, 2, ':') || !take_number(text, 2, ':') ||
      !take_number(text, 2, ':') || !take_number(text, 3, ']') || !take(text, " [") ||
      text.starts_with('0') || !take_number(text, 10, ':', &line.pid, true) ||
      !take_number(text, 10, ']', nullptr, true) || !take(text, " ["))
    return std::nullopt;
  const auto level_end = text.find(']');
  if (level_end == std::string_view::npos) return std::nullopt;
  line.level = text.substr(0, level_end);
  if (line.level != "TRACE" && line.level != "DEBUG" && line.level != "INFO" &&
      line.level != "WARN" && line.level != "ERROR" && line.level != "FATAL")
    return std::nullopt;
  text.remove_prefix(level_end + 1);
  if (!take(text, "[")) return std::nullopt;
  std::size_t tag_end = 0;
  while (tag_end < text.size() && (std::isalnum(static_cast<unsigned char>(text[tag_end])) ||
                                   text[tag_end] == '.' || text[tag_end] == '_'))
    ++tag_end;
  line.tag = text.substr(0, tag_end);
  text.remove_prefix(tag_end);
  if (line.tag.empty() || !take(text, "] - ")) return std::nullopt;
  line.message = text;
  return line;
}

// The "ERRCONNECT_…" name in the message of FreeRDP's error setter,
// "<function>:freerdp_set_last_error_ex ERRCONNECT_<NAME> [0x…]".
std::optional<std::string_view> error_code_of(std::string_view message) {
  constexpr std::string_view kSetter = ":freerdp_set_last_error_ex ";
  const auto at = message.find(kSetter);
  if (at == std::string_view::npos) return std::nullopt;
  const auto code = message.substr(at + kSetter.size());
  if (!code.starts_with("ERRCONNECT_")) return std::nullopt;
  std::size_t end = 0;
  while (end < code.size() && (std::isupper(static_cast<unsigned char>(code[end])) ||
                               code[end] == '_' || is_digit(code[end])))
    ++end;
  return code.substr(0, end);
}

// xfreerdp's exit codes that this program tells apart (others only by name).
constexpr int kExitConnectionFailed = 131;
constexpr int kExitNegotiationFailed = 133;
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
  // The client asks for the password before it logs anything, without a line
  // break: its first log line follows the prompt.
  if (first_line_ && line.starts_with("Password: ")) line.remove_prefix(10);
  first_line_ = false;
  const auto entry = parse_log_line(line);
  if (!entry || entry->pid != client_pid_) return;
  const std::string_view level = entry->level;
  const std::string_view tag = entry->tag;
  const std::string_view message = entry->message;

  if (level == "INFO" && tag == "com.freerdp.gdi" &&
      message.starts_with("Local framebuffer format"))
    desktop_shown_ = true;
  if (level == "DEBUG" && tag == "com.freerdp.core.nego" &&
      (message == "Negotiated TLS security" || message == "Negotiated RDP security"))
    server_logon_ = true;
  if ((level == "DEBUG" && tag == "com.freerdp.core.info" &&
       (message.starts_with("LogonInfoV1:") || message.starts_with("LogonInfoV2:"))) ||
      (level == "DEBUG" && tag == "com.freerdp.channels.cliprdr.client" &&
       message == "MonitorReady"))
    logged_on_ = true;
  if (level != "ERROR") return;
  // The pin did not match: FreeRDP says so before it asks (and finds no answer).
  if (tag == "com.freerdp.crypto" && message.starts_with("certificate not trusted"))
    certificate_refused_ = true;
  if ((tag == "com.freerdp.core.transport" || tag == "com.freerdp.core") &&
      contains_any(message, {"Connection refused", "No route to host", "Network is unreachable",
                             "Connection timed out", "Broken pipe", "Host is unreachable"}))
    network_error_ = true;
  if (tag == "com.freerdp.core")
    if (const auto code = error_code_of(message)) codes_.insert(std::string(*code));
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
  // The client takes only TLS or NLA: a server (or someone in between) that
  // picked the old RDP security, or answered without negotiating, is refused
  // before anything of the login leaves.
  if (output.has_code("ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED") || code == kExitNegotiationFailed)
    return failed(std::string(texts::kNoTls));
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
