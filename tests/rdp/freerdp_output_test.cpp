// xfreerdp's output and exit, as seen from FreeRDP 2.11 on this machine, turned
// into what the user reads.
#include "rdp/freerdp_output.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "system_texts.hpp"

namespace qel::rdp {
namespace {

using Kind = RdpStatus::Kind;

// The process id in the client's own lines below.
constexpr pid_t kClientPid = 8555;

// Recognition of this desktop line needs INFO level, the com.freerdp.gdi tag and the text "Local
// framebuffer format". The same words at DEBUG level, under another tag, or reading "Remote"
// instead of "Local" leave the desktop unseen. The double space after "format" is part of the text
// as given.
const std::string kGdi =
    "[18:53:23:378] [8555:10335] [INFO][com.freerdp.gdi] - Local framebuffer format  "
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
// Only the com.freerdp.core.transport ERROR line sets network_error. The com.freerdp.core line
// after it carries the ERRCONNECT code and becomes last_error, being the later of the two ERROR
// lines.
const std::vector<std::string> kNothingListening = {
    "[18:53:00:345] [8555:8679] [ERROR][com.freerdp.core.transport] - BIO_should_retry returned "
    "a system error 32: Broken pipe",
    "[18:53:00:345] [8555:8679] [ERROR][com.freerdp.core] - "
    "transport_write:freerdp_set_last_error_ex "
    "ERRCONNECT_CONNECT_TRANSPORT_FAILED [0x0002000D]",
};
// The two certificate detail lines have no FreeRDP prefix and add nothing. certificate_refused
// comes only from the com.freerdp.crypto "certificate not trusted, aborting." line.
const std::vector<std::string> kWrongPin = {
    "Certificate details for 127.0.0.1:43390 (RDP-Server):",
    "\tThumbprint:  44:c3:3d:f3:47:34:8f:5b:c4:55:fe:29:4e:0a:24:22:03:8d:1d:e4:e2:9c:e8:59",
    "[18:53:00:971] [8555:8621] [ERROR][com.freerdp.crypto] - certificate not trusted, aborting.",
    "[18:53:00:971] [8555:8621] [ERROR][com.freerdp.core] - "
    "transport_connect_tls:freerdp_set_last_error_ex ERRCONNECT_TLS_CONNECT_FAILED [0x00020008]",
};
// A code alone, with no transport or crypto line beside it; the outcome test maps it to the
// unresolvable-address message.
const std::vector<std::string> kUnknownName = {
    "[18:53:32:709] [8555:10682] [ERROR][com.freerdp.core] - "
    "freerdp_tcp_is_hostname_resolvable:freerdp_set_last_error_ex ERRCONNECT_DNS_NAME_NOT_FOUND "
    "[0x00020005]",
};
// Paired with exit 134, the outcome test expects the plain wrong-password text rather than the
// longer refused-login one.
const std::vector<std::string> kLogonFailure = {
    "[10:00:00:000] [8555:8560] [ERROR][com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex "
    "ERRCONNECT_LOGON_FAILURE [0x00020014]",
};
// The code alone picks the locked-account message, with exit 135 in the outcome test.
const std::vector<std::string> kLockedOut = {
    "[10:00:00:000] [8555:8560] [ERROR][com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex "
    "ERRCONNECT_ACCOUNT_LOCKED_OUT [0x00020023]",
};
// The other end picked the old RDP security (or did not negotiate at all); the
// client, started with -sec-rdp, tries once more with TLS alone and gives up
// (exit 133).
const std::vector<std::string> kDowngraded = {
    "Password: [15:55:14:447] [8555:8560] [ERROR][com.freerdp.core.nego] - Protocol Security "
    "Negotiation Failure",
    "[15:55:14:447] [8555:8560] [ERROR][com.freerdp.core] - "
    "rdp_client_connect:freerdp_set_last_error_ex ERRCONNECT_SECURITY_NEGO_CONNECT_FAILED "
    "[0x0002000C]",
    "[15:55:14:447] [8555:8560] [ERROR][com.freerdp.core.connection] - Error: protocol security "
    "negotiation or connection failure",
};
// These are the same transport lines as a refused login, minus the password prompt. The outcome
// test prepends kGdi and passes connected=true, which turns them into a broken-session message
// rather than a login failure.
const std::vector<std::string> kServerGone = {
    "[18:52:59:637] [8555:8207] [ERROR][com.freerdp.core.transport] - BIO_read returned a system "
    "error 0: Success",
    "[18:52:59:637] [8555:8207] [ERROR][com.freerdp.core] - "
    "transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED "
    "[0x0002000D]",
};

// Concatenates text times over; zero or a negative count gives an empty string. It builds long
// multi-byte lines for the truncation case.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Takes the lines by value and puts kGdi first, so the desktop is shown before the given lines
// arrive.
std::vector<std::string> with_gdi(std::vector<std::string> lines) {
  lines.insert(lines.begin(), kGdi);
  return lines;
}

// Prefix-less lines, a "Remote" framebuffer line and a WARN line change nothing. Only the exact
// desktop line brings the session up, and only ERROR lines count as errors.
TEST(FreeRdpOutput, SessionLineAndErrorsAreRecognised) {
  FreeRdpOutput output(kClientPid);
  // No FreeRDP prefix, so it is ignored.
  output.add_line("hostname ::1 port 3389");
  EXPECT_FALSE(output.session_up());
  output.add_line("[INFO][com.freerdp.gdi] - Remote framebuffer format PIXEL_FORMAT_BGRA32");
  EXPECT_FALSE(output.session_up());
  output.add_line(kGdi);
  EXPECT_TRUE(output.session_up());
  EXPECT_FALSE(output.has_errors());
  // WARN is not ERROR, so has_errors stays false even with "failure" in the text.
  output.add_line("[18:53:24:723] [8555:8560] [WARN][com.freerdp.gdi] - avc444_decompress failure");
  EXPECT_FALSE(output.has_errors());
  for (const auto& line : kNothingListening) output.add_line(line);
  EXPECT_TRUE(output.network_error());
  EXPECT_TRUE(output.has_code("ERRCONNECT_CONNECT_TRANSPORT_FAILED"));
  // has_code matches whole code names, so a prefix of a known code does not match.
  EXPECT_FALSE(output.has_code("ERRCONNECT_CONNECT"));
  // last_error is the text after " - " on the latest ERROR line: here the second line, not the
  // BIO_should_retry one.
  EXPECT_EQ(output.last_error(),
            "transport_write:freerdp_set_last_error_ex ERRCONNECT_CONNECT_TRANSPORT_FAILED "
            "[0x0002000D]");
}

// Lines of FreeRDP 2.11 at the filters the client runs with (kFreeRdpLogFilters).
const std::string kNegotiatedTls =
    "[04:42:44:499] [8555:17996] [DEBUG][com.freerdp.core.nego] - Negotiated TLS security";
// Under NLA the server checked the password before the desktop appeared, so the desktop alone
// means the session is up.
const std::string kNegotiatedNla =
    "[04:44:11:354] [8555:21191] [DEBUG][com.freerdp.core.nego] - Negotiated NLA security";
// It counts only under the cliprdr client tag; the same word from rdpdr does not, as the last case
// below shows.
const std::string kMonitorReady =
    "[04:42:47:709] [8555:18103] [DEBUG][com.freerdp.channels.cliprdr.client] - MonitorReady";
// The session's logon as told by the server; the user name and domain inside it are the server's
// choice.
const std::string kLogonInfo =
    "[10:00:00:000] [8555:8560] [DEBUG][com.freerdp.core.info] - LogonInfoV2: SessionId: "
    "0x00000002 "
    "UserName: [admin] Domain: [CORP]";

// A desktop is the user's session once the server has checked the password:
// with NLA before it shows; without NLA (its own logon screen) only once the
// server tells of the logon or the session's clipboard starts.
TEST(FreeRdpOutput, SessionUpNeedsTheServersWordWhereItShowsItsOwnLogon) {
  // session_up and awaiting_server_logon are checked together. Under TLS or RDP security the
  // desktop alone leaves the first false and the second true.
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    bool session_up;
    bool awaiting_server_logon;
  };
  // "Password: " ahead of the prefix is accepted here because it sits on the first line. The
  // forged-line test shows it is not accepted on a later line.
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
       {"[04:42:44:499] [8555:8560] [DEBUG][com.freerdp.core.nego] - Negotiated RDP security",
        kGdi},
       false,
       true},
      {"the words in another logger's line do not count",
       {kNegotiatedTls, kGdi,
        "[04:42:47:709] [8555:8603] [DEBUG][com.freerdp.channels.rdpdr.client] - MonitorReady",
        "[04:42:47:709] [8555:8560] [INFO][com.freerdp.client.x11] - LogonInfoV2: SessionId"},
       false,
       true},
  };
  // Each case gets a fresh output, so no state from one case reaches the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output(kClientPid);
    // A trailing "\r" is appended to every line; recognition must ignore it, as FreeRDP's own
    // lines can carry one (see kRefusedLogin).
    for (const auto& line : c.lines) output.add_line(line + "\r");
    EXPECT_EQ(output.session_up(), c.session_up);
    EXPECT_EQ(output.awaiting_server_logon(), c.awaiting_server_logon);
    EXPECT_FALSE(output.has_errors());
  }
}

// freerdp_outcome turns the collected lines, the exit and whether the session connected into a
// kind and a message for the user.
TEST(FreeRdpOutput, OutcomeInTheUsersWords) {
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    // ChildExit's first field tells a signal (true) from an exit code (false); std::nullopt stands
    // for an exit status that was never obtained.
    std::optional<os::ChildExit> exit;
    // Passed straight to freerdp_outcome; the same lines give a login failure when false and a
    // broken session when true (kServerGone).
    bool connected;
    Kind kind;
    std::string message;
  };
  // Shared by the logon-failure case.
  const std::string wrong_password = "远程桌面登录失败：用户名或密码错误。";
  // Also expected by the downgrade test; both negotiation cases below must give this exact text.
  const std::string kNoTls = test::texts::kRdpNoTls;
  // Exit codes 143 and 133 pick their messages even with no lines. Exit 0, exit 1 after connecting
  // and SIGTERM all read as ended. SIGSEGV reads as failed and names signal 11. In the long-line
  // case the kept text is "x" plus 33 repeats: 298 bytes, cut between whole UTF-8 characters.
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
      {"old RDP security or no negotiation: refused", kDowngraded, os::ChildExit{false, 133}, false,
       Kind::failed, kNoTls},
      {"the negotiation failed without a word",
       {},
       os::ChildExit{false, 133},
       false,
       Kind::failed,
       kNoTls},
      {"unknown code with an error line",
       {"[10:00:00:000] [8555:8560] [ERROR][com.freerdp.core.x] - something odd"},
       os::ChildExit{false, 200},
       false,
       Kind::failed,
       "远程桌面客户端异常退出（退出码 200）：something odd"},
      {"a long error line in Chinese, cut between characters",
       {"[10:00:00:000] [8555:8560] [ERROR][com.freerdp.core.x] - x" + repeated("服务器", 120)},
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
  // Only kind and message are compared, not which rule produced them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output(kClientPid);
    for (const auto& line : c.lines) output.add_line(line);
    const RdpStatus status = freerdp_outcome(output, c.exit, c.connected);
    EXPECT_EQ(status.kind, c.kind);
    EXPECT_EQ(status.message, c.message);
  }
}

// What the output told, all of it.
struct Told {
  // Told gathers every accessor's answer, so one EXPECT_EQ compares two outputs on all of them.
  bool desktop = false;
  bool session = false;
  bool awaiting_logon = false;
  bool certificate_refused = false;
  bool network_error = false;
  // A set, so the comparison ignores order and repeats of a code.
  std::set<std::string> codes = {};
  std::string last_error = {};
  // The defaulted equality compares every field in order and is what EXPECT_EQ uses.
  bool operator==(const Told&) const = default;
};

// Lets gtest print both Told values when an EXPECT_EQ on them fails.
std::ostream& operator<<(std::ostream& out, const Told& told) {
  out << "{desktop " << told.desktop << ", session " << told.session << ", awaiting logon "
      << told.awaiting_logon << ", certificate refused " << told.certificate_refused
      << ", network error " << told.network_error << ", codes";
  for (const auto& code : told.codes) out << " " << code;
  return out << ", last error \"" << told.last_error << "\"}";
}

// The brace list fills the fields in declaration order, so the accessors must stay in the same
// order as Told's fields.
Told told_by(const FreeRdpOutput& output) {
  return {output.desktop_shown(),       output.session_up(),    output.awaiting_server_logon(),
          output.certificate_refused(), output.network_error(), output.codes(),
          output.last_error()};
}

// A server chooses the user name and domain that the client logs when it tells
// of a logon, and they may hold line breaks: whatever it puts at the start of
// a line, or inside the logon's own line, tells nothing. Only the client's own
// lines (its process id, FreeRDP's prefix from the line's first byte, the
// level, tag and text each fact comes with) count.
TEST(FreeRdpOutput, LinesAServerCanForgeTellNothing) {
  // Given to both outputs before the case lines, so every case line is a later line. A password
  // prompt in front of the prefix is therefore not accepted there.
  const std::string first =
      "[10:00:00:000] [8555:8560] [DEBUG][com.freerdp.core.nego] - "
      "RequestedProtocols: 3";
  // Ends inside the user name's bracket; cases append text the server chose, including line breaks
  // and whole forged lines.
  const std::string logon_of =
      "[10:00:00:000] [8555:8560] [DEBUG][com.freerdp.core.info] - "
      "LogonInfoV2: SessionId: 0x00000002 UserName: [";
  // A well-formed setter line with a real code; it must add no code when it arrives where a server
  // can place it.
  const std::string forged_code =
      "transport_read_layer:freerdp_set_last_error_ex ERRCONNECT_LOGON_FAILURE [0x00020014]";
  // Each case compares everything told against an output that received only the client's genuine
  // lines.
  struct Case {
    std::string what;
    std::vector<std::string> lines;
    // Of those, the lines that are the client's own: the others must add nothing.
    std::vector<std::string> own;
  };
  // Other things that tell nothing: a process id of 855 (a prefix of 8555), a missing millisecond
  // field, a NOTICE level, and no space before "-".
  const std::vector<Case> cases = {
      {"a user name with a line break and a forged error line from another process",
       {logon_of + "admin", "[10:00:00:001] [4242:4243] [ERROR][com.freerdp.core] - " + forged_code,
        "] Domain: [CORP]"},
       {logon_of + "admin"}},
      {"an ERRCONNECT name alone on a line", {"ERRCONNECT_LOGON_FAILURE"}, {}},
      {"FreeRDP's prefix after the start of a line",
       {"x[10:00:00:001] [8555:8560] [ERROR][com.freerdp.core] - " + forged_code,
        " [10:00:00:001] [8555:8560] [INFO][com.freerdp.gdi] - Local framebuffer format  "
        "PIXEL_FORMAT_BGRX32"},
       {}},
      {"an [ERROR] line inside the user name",
       {logon_of + "x [10:00:00:001] [8555:8560] [ERROR][com.freerdp.core] - " + forged_code +
        "] Domain: [CORP]"},
       {logon_of + "admin] Domain: [CORP]"}},
      {"a certificate message inside the user name and on lines of its own",
       {logon_of + "[ERROR][com.freerdp.crypto] - certificate not trusted, aborting.]",
        "[ERROR][com.freerdp.crypto] - certificate not trusted, aborting.",
        "REMOTE HOST IDENTIFICATION HAS CHANGED", "Do you trust the above certificate? (Y/T/N)"},
       {logon_of + "admin]"}},
      {"a network error word in a debug line",
       {"[10:00:00:001] [8555:8560] [DEBUG][com.freerdp.core] - Connection refused"},
       {}},
      {"the desktop's line from another process",
       {"[10:00:00:001] [855:8560] [INFO][com.freerdp.gdi] - Local framebuffer format  "
        "PIXEL_FORMAT_BGRX32"},
       {}},
      {"the desktop's words at another level or from another logger",
       {"[10:00:00:001] [8555:8560] [DEBUG][com.freerdp.gdi] - Local framebuffer format",
        "[10:00:00:001] [8555:8560] [INFO][com.freerdp.core.info] - Local framebuffer format"},
       {}},
      {"the password prompt before FreeRDP's prefix on a later line",
       {"Password: [10:00:00:001] [8555:8560] [ERROR][com.freerdp.core] - " + forged_code},
       {}},
      {"a malformed time, process or level field",
       {"[10:00:00] [8555:8560] [ERROR][com.freerdp.core] - " + forged_code,
        "[10:00:00:001] [8555] [ERROR][com.freerdp.core] - " + forged_code,
        "[10:00:00:001] [8555:8560] [NOTICE][com.freerdp.core] - " + forged_code,
        "[10:00:00:001] [8555:8560] [ERROR][com.freerdp.core]- " + forged_code},
       {}},
  };
  // output gets every line and own_only only the genuine ones; equal Told values show that the
  // rest added nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output(kClientPid);
    FreeRdpOutput own_only(kClientPid);
    for (auto* o : {&output, &own_only}) o->add_line(first);
    for (const auto& line : c.lines) output.add_line(line);
    for (const auto& line : c.own) own_only.add_line(line);
    // Equality covers desktop, session, codes, last error and the certificate and network flags at
    // once.
    EXPECT_EQ(told_by(output), told_by(own_only));
    EXPECT_FALSE(output.has_errors());
    EXPECT_FALSE(output.desktop_shown());
    // No error text was taken, so exit 200 gives the bare abnormal-exit message with nothing after
    // the code.
    EXPECT_EQ(freerdp_outcome(output, os::ChildExit{false, 200}, false).message,
              "远程桌面客户端异常退出（退出码 200）。");
  }
}

// What the client's own error lines tell, and only those.
TEST(FreeRdpOutput, ErrorsCountOnlyInTheirOwnLoggersWords) {
  // Each case is one ERROR line from the client itself; only the tag and the wording decide what
  // it adds.
  struct Case {
    std::string what;
    std::string line;
    std::set<std::string> codes;
    bool certificate_refused;
    bool network_error;
  };
  // A valid prefix with this pid and ERROR level, so only the logger tag and text differ between
  // cases.
  const std::string prefix = "[10:00:00:001] [8555:8560] [ERROR]";
  // A code counts only as the name right after "freerdp_set_last_error_ex" under com.freerdp.core.
  // The certificate refusal counts only under com.freerdp.crypto, and network errors only under
  // com.freerdp.core.transport.
  const std::vector<Case> cases = {
      {"the error setter's name",
       prefix + "[com.freerdp.core] - nla_recv_pdu:freerdp_set_last_error_ex "
                "ERRCONNECT_LOGON_FAILURE [0x00020014]",
       {"ERRCONNECT_LOGON_FAILURE"},
       false,
       false},
      {"a name outside the error setter",
       prefix + "[com.freerdp.core] - user ERRCONNECT_LOGON_FAILURE",
       {},
       false,
       false},
      {"the error setter's words from another logger",
       prefix + "[com.freerdp.channels.rdpdr.client] - f:freerdp_set_last_error_ex "
                "ERRCONNECT_LOGON_FAILURE [0x00020014]",
       {},
       false,
       false},
      {"the pin refused",
       prefix + "[com.freerdp.crypto] - certificate not trusted, aborting.",
       {},
       true,
       false},
      {"the pin's words from another logger",
       prefix + "[com.freerdp.core] - certificate not trusted, aborting.",
       {},
       false,
       false},
      {"nothing listening",
       prefix + "[com.freerdp.core.transport] - BIO_should_retry returned a system error 32: "
                "Broken pipe",
       {},
       false,
       true},
      {"a network word from another logger",
       prefix + "[com.freerdp.channels.cliprdr.client] - Connection refused",
       {},
       false,
       false},
  };
  // A fresh output per case, one line each, so each flag comes from that line alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FreeRdpOutput output(kClientPid);
    output.add_line(c.line);
    // Every case is an ERROR line from this pid, so it counts as an error even when it adds no
    // code or flag.
    EXPECT_TRUE(output.has_errors());
    EXPECT_EQ(output.codes(), c.codes);
    EXPECT_EQ(output.certificate_refused(), c.certificate_refused);
    EXPECT_EQ(output.network_error(), c.network_error);
  }
}

}  // namespace
}  // namespace qel::rdp
