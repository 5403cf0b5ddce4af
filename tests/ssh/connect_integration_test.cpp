// connect_ssh through qel-bridge against a throwaway OpenSSH server: host-key
// questions, login failures, connect errors and which session stays current.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>

#include "bridge_session.hpp"
#include "netns.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

// Matches any sign that the server was asked to authenticate someone.
bool saw_login_attempt(const SshServer& server) {
  // Searches the whole log since the server started; tests that need only later attempts search a
  // slice of the log themselves.
  return server.log().find("userauth-request") != std::string::npos;
}

// 36 lower-case characters, 8-4-4-4-12, version 4, RFC variant.
bool is_uuid_v4(const std::string& id) {
  // Checks the layout only: dashes at 8, 13, 18 and 23, lower-case hex elsewhere, '4' opening the
  // third group at 14 and one of 8, 9, a or b opening the fourth at 19.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::strchr("89ab", id[19]) != nullptr;
}

class SshConnect : public BridgeAgainstSshd {
 protected:
  ConnectArgs args() const { return args_for(*server_, *user_); }
};

TEST_F(SshConnect, FirstConnectAsksForTheKeyAndNeverTriesTheLogin) {
  ConnectArgs a = args();
  a.fingerprint = nullptr;
  const std::string expected = "HOST_KEY_CONFIRM_REQUIRED:" + server_->fingerprint();
  // The prefix is 26 characters, so this pins the fingerprint at 50.
  EXPECT_EQ(expected.size(), 76u);
  EXPECT_EQ(error_of(connect(*bridge_, a)), expected);
  // Even a wrong password: the key question comes first.
  a.password = "wrong";
  EXPECT_EQ(error_of(connect(*bridge_, a)), expected);
  // Neither attempt reached authentication, so the host-key question is settled before any
  // password is sent.
  EXPECT_FALSE(saw_login_attempt(*server_)) << server_->log();

  // The fingerprint after the first ":" lets the next attempt in.
  a = args();
  a.fingerprint = expected.substr(expected.find(':') + 1);
  const json answer = connect(*bridge_, a);
  ASSERT_TRUE(answer.contains("ok")) << answer.dump();
  EXPECT_TRUE(saw_login_attempt(*server_));
}

TEST_F(SshConnect, NearMissFingerprintsAnswerChangedWithTheServersKey) {
  const std::string real = server_->fingerprint();
  std::string lower = real;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string expected = "HOST_KEY_CHANGED:" + real;
  // Lower case, a trailing blank or '=', the first seven characters dropped and an empty string
  // each count as another key, so the comparison is exact; an empty string is not read as no
  // fingerprint, which null means.
  for (const std::string& trusted :
       {lower, real + " ", real + "=", real.substr(7), std::string()}) {
    SCOPED_TRACE("trusted: \"" + trusted + "\"");
    ConnectArgs a = args();
    a.fingerprint = trusted;
    EXPECT_EQ(error_of(connect(*bridge_, a)), expected);
  }
  EXPECT_FALSE(saw_login_attempt(*server_)) << server_->log();
}

TEST_F(SshConnect, RestartWithANewKeyAnswersChangedWithTheNewKey) {
  const std::string old_fingerprint = server_->fingerprint();
  ASSERT_NE(open_session(*bridge_, args()), "");
  // After the restart, the old fingerprint answers changed, naming the new key, and the new
  // fingerprint connects.
  server_->restart_with_new_host_key();
  const std::string new_fingerprint = server_->fingerprint();
  ASSERT_NE(new_fingerprint, old_fingerprint);
  ConnectArgs a = args();
  a.fingerprint = old_fingerprint;
  EXPECT_EQ(error_of(connect(*bridge_, a)), "HOST_KEY_CHANGED:" + new_fingerprint);
  a.fingerprint = new_fingerprint;
  EXPECT_NE(open_session(*bridge_, a), "");
}

TEST_F(SshConnect, ReachesAShellOnIpv4AndIpv6AndEchoes) {
  std::set<std::string> ids;
  // The third host shows that ASCII and U+3000 blanks are trimmed before connecting.
  for (const std::string host : {"127.0.0.1", "::1", " \t127.0.0.1\u3000"}) {
    SCOPED_TRACE(host);
    ConnectArgs a = args();
    a.host = host;
    const std::string id = open_session(*bridge_, a);
    ASSERT_TRUE(is_uuid_v4(id)) << id;
    ids.insert(id);
    EXPECT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
    ASSERT_TRUE(wait_status(*bridge_, id, "connected"));
    // The shell expands $((6*7)), so seeing QEL42 shows the command ran, not just that the typed
    // text was echoed; "\r" is the Enter key.
    EXPECT_TRUE(session_call(*bridge_, "send_ssh_input", id, {{"data", "echo QEL$((6*7))\r"}})
                    .contains("ok"));
    EXPECT_TRUE(wait_output(*bridge_, id, "QEL42")) << output_of(*bridge_, id);
  }
  // Three sessions must have three different ids.
  EXPECT_EQ(ids.size(), 3u);
}

// The form users copy from a URL: the brackets go, the address is reached over
// IPv6; brackets around anything else are refused before the network.
TEST_F(SshConnect, ABracketedIpv6AddressIsReachedWithoutItsBrackets) {
  ConnectArgs a = args();
  a.host = " [::1] ";
  const std::string id = open_session(*bridge_, a);
  ASSERT_TRUE(is_uuid_v4(id)) << id;
  EXPECT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, id, "connected"));
  EXPECT_TRUE(
      session_call(*bridge_, "send_ssh_input", id, {{"data", "echo V6$((6*7))\r"}}).contains("ok"));
  EXPECT_TRUE(wait_output(*bridge_, id, "V642")) << output_of(*bridge_, id);
  // The sshd log's "from ::1" shows the connection went over IPv6.
  EXPECT_NE(server_->log().find("Accepted password for " + user_->name() + " from ::1 port"),
            std::string::npos)
      << server_->log();

  // Only the log written after this point is searched, so the refused hosts must add no
  // "Connection from" line: they are refused before any TCP connect.
  const std::size_t log_before = server_->log().size();
  for (const std::string host : {"[127.0.0.1]", "[localhost]", "[::1]:22"}) {
    a.host = host;
    EXPECT_EQ(error_of(connect(*bridge_, a)), texts::kBadHost) << host;
  }
  EXPECT_EQ(server_->log().substr(log_before).find("Connection from"), std::string::npos)
      << server_->log().substr(log_before);
}

TEST_F(SshConnect, WrongPasswordAndNulPasswordAnswerTheLoginText) {
  const std::string login_text = texts::kLoginFailed;
  ConnectArgs a = args();
  a.password = user_->password() + "x";
  EXPECT_EQ(error_of(connect(*bridge_, a)), login_text);
  EXPECT_NE(server_->log().find("Failed password for " + user_->name()), std::string::npos);

  // A NUL inside the password is refused before anything is sent.
  const std::size_t log_before = server_->log().size();
  // A NUL in the password gets the same login-failed text as a wrong one, yet no userauth-request
  // reaches the log.
  a.password = user_->password() + std::string(1, '\0') + "tail";
  EXPECT_EQ(error_of(connect(*bridge_, a)), login_text);
  EXPECT_EQ(server_->log().substr(log_before).find("userauth-request"), std::string::npos)
      << server_->log().substr(log_before);
}

TEST_F(SshConnect, ClosedPortIsRefusedWithTheSystemText) {
  ConnectArgs a = args();
  const std::uint16_t port = server_->port();
  // Destroying the server frees its port, so connecting there is refused; TearDown's later reset
  // of the empty pointer does nothing.
  server_.reset();  // nobody listens there any more
  a.port = port;
  // The system's own words: Linux's, or those of the system the bridge under
  // test runs on (scripts/test-windows.sh names Wine's for qel-bridge.exe).
  const char* system_text = std::getenv("QEL_TEST_REFUSED_TEXT");
  EXPECT_EQ(
      error_of(connect(*bridge_, a)),
      texts::kConnectFailed +
          std::string(system_text != nullptr ? system_text : "Connection refused (os error 111)"));
}

TEST_F(SshConnect, RefusedChecksKeepTheSessionAndPassingRequestsEndIt) {
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, id, "connected"));

  ConnectArgs bad = args();
  // The underscore fails the host check and the empty password fails below; neither refusal
  // touches the running session, which still echoes.
  bad.host = "bad_host";
  EXPECT_EQ(error_of(connect(*bridge_, bad)), texts::kBadHost);
  bad = args();
  bad.password = "";
  EXPECT_EQ(error_of(connect(*bridge_, bad)), texts::kPasswordMissing);
  EXPECT_TRUE(session_call(*bridge_, "send_ssh_input", id, {{"data", "echo STILL$((1+1))\r"}})
                  .contains("ok"));
  EXPECT_TRUE(wait_output(*bridge_, id, "STILL2"));

  // Passes the checks, then fails on the key question: the session has ended.
  ConnectArgs asks = args();
  asks.fingerprint = nullptr;
  // rfind at position 0 tests that the error starts with the prefix. This request passes the
  // checks, so the running session is ended although the new connect fails.
  EXPECT_EQ(error_of(connect(*bridge_, asks)).rfind("HOST_KEY_CONFIRM_REQUIRED:", 0), 0u);
  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  // The first session's history is exactly connected then disconnected, and its id then answers
  // kNoActiveSession.
  EXPECT_EQ(statuses_of(*bridge_, id), (std::vector<std::string>{kConnected, kDisconnected}));
  EXPECT_EQ(error_of(session_call(*bridge_, "send_ssh_input", id, {{"data", "x"}})),
            texts::kNoActiveSession);
}

TEST_F(SshConnect, SecondConnectEndsTheFirstSession) {
  const std::string first = open_session(*bridge_, args());
  ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", first).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, first, "connected"));
  const std::string second = open_session(*bridge_, args());
  ASSERT_NE(second, first);
  ASSERT_TRUE(wait_status(*bridge_, first, "disconnected"));
  // With a newer session current, the old id answers kSessionStale for both start and disconnect.
  EXPECT_EQ(error_of(session_call(*bridge_, "start_ssh_session", first)), texts::kSessionStale);
  EXPECT_EQ(error_of(session_call(*bridge_, "disconnect_ssh", first)), texts::kSessionStale);
  EXPECT_TRUE(session_call(*bridge_, "start_ssh_session", second).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, second, "connected"));
  EXPECT_TRUE(session_call(*bridge_, "send_ssh_input", second, {{"data", "echo TWO$((1+1))\r"}})
                  .contains("ok"));
  EXPECT_TRUE(wait_output(*bridge_, second, "TWO2"));
  EXPECT_EQ(statuses_of(*bridge_, first), (std::vector<std::string>{kConnected, kDisconnected}));
}

// A TCP peer that accepts connections and never says a word.
class SilentListener {
 public:
  // Listens without ever accepting: the kernel completes the TCP handshake, so connect succeeds
  // and the SSH handshake waits for a greeting that never comes.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size), 0);
    EXPECT_EQ(::listen(fd_, 4), 0);  // the kernel completes the handshake
    EXPECT_EQ(::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size), 0);
    port_ = ntohs(addr.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// No root needed: loopback only.
TEST(SshConnectLimits, ServerThatNeverSpeaksIsGivenUpAfter15Seconds) {
  SilentListener silent;
  BridgeProcess bridge;
  ConnectArgs a;
  a.port = silent.port();
  a.username = "someone";
  a.password = "pw";
  const auto start = std::chrono::steady_clock::now();
  // The 60-second call limit leaves room for the bridge's own limit, which must end the wait
  // between 14 and 25 seconds with libssh2's socket timeout text after the handshake-failed
  // prefix.
  const std::string error = error_of(connect(bridge, a, 60s));
  const double took = seconds_since(start);
  EXPECT_EQ(error,
            std::string(texts::kHandshakeFailed) + "[Session(-9)] Timed out waiting on socket");
  EXPECT_GT(took, 14.0);
  EXPECT_LT(took, 25.0);
}

TEST(SshConnectLimits, AddressThatNeverAnswersTimesOutAfter15Seconds) {
  QEL_REQUIRE_ROOT();
  // This address never answers, so the TCP connect itself must time out, between 14.5 and 20
  // seconds.
  BlackholeAddress nowhere;
  BridgeProcess bridge;
  ConnectArgs a;
  a.host = nowhere.address();
  a.port = 22;
  a.username = "someone";
  a.password = "pw";
  const auto start = std::chrono::steady_clock::now();
  const std::string error = error_of(connect(bridge, a, 60s));
  const double took = seconds_since(start);
  EXPECT_EQ(error, std::string(texts::kConnectFailed) + "connection timed out");
  EXPECT_GT(took, 14.5);
  EXPECT_LT(took, 20.0);
}

}  // namespace
}  // namespace qel::test
