// xfreerdp's output and exit, as seen from FreeRDP 2.11 on this machine, turned
// into what the user reads.
#include "rdp/freerdp_output.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

namespace qel::rdp {
namespace {

using Kind = RdpStatus::Kind;

const std::string kGdi =
    "[18:53:23:378] [10318:10335] [INFO][com.freerdp.gdi] - Local framebuffer format  "
    "PIXEL_FORMAT_BGRX32";
// A login that the server refused by closing the connection during NLA (FreeRDP's
// shadow server does so); the client tries twice.
const std::vector<std::string> kRefusedLogin = {
    "Password: [18:52:59:261] [8555:8560] [ERROR][com.freerdp.core.transport] - BIO_read "
    "returned a system error 0: Success",
    "[18:52:59:262] [8555:8560] [ERROR][com.freerdp.core] - "
    "transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED "
    "[0x0002000D]",
    "[18:53:00:520] [8555:8560] [ERROR][com.freerdp.core] - freerdp_post_connect failed\r",
};
const std::vector<std::string> kNothingListening = {
    "[18:53:00:345] [8672:8679] [ERROR][com.freerdp.core.transport] - BIO_should_retry returned "
    "a system error 32: Broken pipe",
    "[18:53:00:345] [8672:8679] [ERROR][com.freerdp.core] - "
    "transport_write:freerdp_set_last_error_ex "
    "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]",
};
const std::vector<std::string> kWrongPin = {
    "Certificate details for 127.0.0.1:43390 (RDP-Server):",
    "\tThumbprint:  44:c3:3d:f3:47:34:8f:5b:c4:55:fe:29:4e:0a:24:22:03:8d:1d:e4:e2:9c:e8:59",
    "[18:53:00:971] [8620:8621] [ERROR][com.freerdp.crypto] - certificate not trusted, aborting.",
    "[18:53:00:971] [8620:8621] [ERROR][com.freerdp.core] - "
    "transport_connect_tls:freerdp_set_last_error_ex ERRCONNECT_TLS_CONNECT_FAILED [0x00020008]",
};
const std::vector<std::string> kUnknownName = {
    "[18:53:32:709] [10681:10682] [ERROR][com.freerdp.core] - "
    "freerdp_tcp_is_hostname_resolvable:freerdp_set_last_error_ex ERRCONNECT_DNS_NAME_NOT_FOUND "
    "[0x00020005]",
};
const std::vector<std::string> kLogonFailure = {
    "[10:00:00:000] [1:2] [ERROR][com.freerdp.core.nla] - nla_recv_pdu:freerdp_set_last_error_ex "
    "ERRCONNECT_LOGON_FAILURE [0x00020014]",
};
const std::vector<std::string> kLockedOut = {
    "[10:00:00:000] [1:2] [ERROR][com.freerdp.core] - freerdp_set_last_error_ex "
    "ERRCONNECT_ACCOUNT_LOCKED_OUT [0x00020023]",
};
const std::vector<std::string> kServerGone = {
    "[18:52:59:637] [8206:8207] [ERROR][com.freerdp.core.transport] - BIO_read returned a system "
    "error 0: Success",
    "[18:52:59:637] [8206:8207] [ERROR][com.freerdp.core] - "
    "transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED "
    "[0x0002000D]",
};

std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

std::vector<std::string> with_gdi(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kGdi);
  return lines;
}

TEST(FreeRdpOutput, SessionLineAndErrorsAreRecognised) {
  FreeRdpOutput output;
  output.add_line("hostname ::1 port 3389");
  EXPECT_FALSE(output.session_up());
  output.add_line("[INFO][com.freerdp.gdi] - Remote framebuffer format PIXEL_FORMAT_BGRA32");
  EXPECT_FALSE(output.session_up());
  output.add_line(kGdi);
  EXPECT_TRUE(output.session_up());
  EXPECT_FALSE(output.has_errors());
  output.add_line("[18:53:24:723] [1:2] [WARN][com.freerdp.gdi] - avc444_decompress failure");
  EXPECT_FALSE(output.has_errors());
  for (const auto& line : kNothingListening) output.add_line(line);
  EXPECT_TRUE(output.network_error());
  EXPECT_TRUE(output.has_code("ERRCONNECT_CONNECT_TRANSPORT_FAILED"));
  EXPECT_FALSE(output.has_code("ERRCONNECT_CONNECT"));
  EXPECT_EQ(output.last_error(),
            "transport_write:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED "
            "[0x0002000D]");
}

// Lines of FreeRDP 2.11 at the filters the client runs with (kFreeRdpLogFilters).
const std::string kNegotiatedTls =
    "[04:42:44:499] [17981:17996] [DEBUG][com.freerdp.core.nego] - Negotiated TLS security";
const std::string kNegotiatedNla =
    "[04:44:11:354] [21176:21191] [DEBUG][com.freerdp.core.nego] - Negotiated NLA security";
const std::string kMonitorReady =
    "[04:42:47:709] [17981:18103] [DEBUG][com.freerdp.channels.cliprdr.client] - MonitorReady";
const std::string kLogonInfo =
    "[10:00:00:000] [1:2] [DEBUG][com.freerdp.core.info] - LogonInfoV2: SessionId: 0x00000002 "
    "UserName: [admin] Domain: [CORP]";

// A desktop is the user's session once the server has checked the password:
// with NLA before it shows; without NLA (its own logon screen) only once the
// server tells of the logon or the session's clipboard starts.
TEST(FreeRdpOutput, SessionUpNeedsTheServersWordWhereItShowsItsOwnLogon) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    bool session_up;
    bool awaiting_server_logon;
  };
  const std::vector<Case> cases = {
      {"NLA: the desktop is the session", {kNegotiatedNla, kGdi}, true, false},
      {"security not told: the desktop counts", {kGdi}, true, false},
      {"TLS, desktop only: the server's logon screen",
       {"Password: " + kNegotiatedTls, kGdi},
       false,
       true},
      {"TLS, the session's clipboard started", {kNegotiatedTls, kGdi, kMonitorReady}, true, false},
      {"TLS, the server told of the logon", {kNegotiatedTls, kGdi, kLogonInfo}, true, false},
      {"TLS, logon told but no desktop yet", {kNegotiatedTls, kMonitorReady}, false, false},
      {"RDP security, desktop only",
       {"[1] [2] [DEBUG][com.freerdp.core.nego] - Negotiated RDP security", kGdi},
       false,
       true},
      {"the words in another logger's line do not count",
       {kNegotiatedTls, kGdi, "[1] [2] [DEBUG][com.freerdp.channels.rdpdr.client] - MonitorReady",
        "[1] [2] [INFO][com.freerdp.client.x11] - LogonInfoV2: SessionId"},
       false,
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output;
    for (const auto& line : c.lines) output.add_line(line + "\r");
    EXPECT_EQ(output.session_up(), c.session_up);
    EXPECT_EQ(output.awaiting_server_logon(), c.awaiting_server_logon);
    EXPECT_FALSE(output.has_errors());
  }
}

TEST(FreeRdpOutput, OutcomeInTheUsersWords) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    std::optional<os::ChildExit> exit;
    bool connected;
    Kind kind;
    std::string message;
  };
  const std::string wrong_password = "远程桌面登录失败：用户名或密码错误。";
  const std::vector<Case> cases = {
      {"closed by the user",
       {kGdi},
       os::ChildExit{false, 0},
       true,
       Kind::ended,
       "远程桌面会话已结束。"},
      {"refused login (the server closes during NLA)", kRefusedLogin, os::ChildExit{false, 147},
       false, Kind::failed, "远程桌面登录失败：用户名或密码错误，或该账户不允许远程登录。"},
      {"logon failure told by the server", kLogonFailure, os::ChildExit{false, 134}, false,
       Kind::failed, wrong_password},
      {"account locked", kLockedOut, os::ChildExit{false, 135}, false, Kind::failed,
       "远程桌面登录失败：该账户已被锁定。"},
      {"nothing listening", kNothingListening, os::ChildExit{false, 147}, false, Kind::failed,
       "远程桌面连接失败：无法连接到服务器，请检查地址、端口和网络。"},
      {"unknown name", kUnknownName, os::ChildExit{false, 140}, false, Kind::failed,
       "远程桌面连接失败：无法解析服务器地址。"},
      {"certificate does not match the pin", kWrongPin, os::ChildExit{false, 143}, false,
       Kind::failed, "远程桌面连接失败：服务器证书与已信任的指纹不一致，连接已中止。"},
      {"TLS failure without a certificate word",
       {},
       os::ChildExit{false, 143},
       false,
       Kind::failed,
       "远程桌面连接失败：无法与服务器建立 TLS 加密连接。"},
      {"server gone mid-session", with_gdi(kServerGone), os::ChildExit{false, 131}, true,
       Kind::failed, "远程桌面连接已中断：与服务器的连接断开了。"},
      {"crash",
       {kGdi},
       os::ChildExit{true, SIGSEGV},
       true,
       Kind::failed,
       "远程桌面客户端意外崩溃（信号 11）。"},
      {"ended by a signal",
       {},
       os::ChildExit{true, SIGTERM},
       false,
       Kind::ended,
       "远程桌面客户端已被关闭。"},
      {"unknown code with an error line",
       {"[1] [2] [ERROR][com.x] - something odd"},
       os::ChildExit{false, 200},
       false,
       Kind::failed,
       "远程桌面客户端异常退出（退出码 200）：something odd"},
      {"a long error line in Chinese, cut between characters",
       {"[1] [2] [ERROR][com.x] - x" + repeated("服务器", 120)},
       os::ChildExit{false, 200},
       false,
       Kind::failed,
       "远程桌面客户端异常退出（退出码 200）：x" + repeated("服务器", 33)},
      {"unknown code, nothing said",
       {},
       os::ChildExit{false, 129},
       false,
       Kind::failed,
       "远程桌面客户端异常退出（退出码 129）。"},
      {"the server ended the session",
       {kGdi},
       os::ChildExit{false, 1},
       true,
       Kind::ended,
       "远程桌面会话已结束。"},
      {"no exit status", {}, std::nullopt, false, Kind::failed, "远程桌面客户端已退出，原因不明。"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output;
    for (const auto& line : c.lines) output.add_line(line);
    const RdpStatus status = freerdp_outcome(output, c.exit, c.connected);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.message, c.message);
  }
}

}  // namespace
}  // namespace qel::rdp
