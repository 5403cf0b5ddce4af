// connect_ssh through qel-bridge against the servers users meet: OpenSSH with
// each kind of host key (an RSA-only server among them), OpenSSH hardened to
// the modern algorithms alone, OpenSSH configured with weak algorithms only,
// and dropbear as a second, independent implementation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge_session.hpp"
#include "dropbear_server.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

const std::string kNoCommonAlgorithm =
    std::string(texts::kHandshakeFailed) +
    "服务器与本程序没有共同支持的加密算法，请检查服务器的 SSH 配置。";

// The host-key question first, then the trusted connect reaches a shell.
void expect_question_then_shell(BridgeProcess& bridge, ConnectArgs a,
                                const std::string& fingerprint) {
  a.fingerprint = nullptr;
  EXPECT_EQ(error_of(connect(bridge, a)), "HOST_KEY_CONFIRM_REQUIRED:" + fingerprint);
  a.fingerprint = fingerprint;
  const std::string id = open_session(bridge, a);
  ASSERT_NE(id, "");
  EXPECT_TRUE(session_call(bridge, "start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(wait_status(bridge, id, "connected"));
  EXPECT_TRUE(
      session_call(bridge, "send_ssh_input", id, {{"data", "echo QEL$((6*7))\r"}}).contains("ok"));
  EXPECT_TRUE(wait_output(bridge, id, "QEL42")) << output_of(bridge, id);
  EXPECT_TRUE(session_call(bridge, "disconnect_ssh", id).contains("ok"));
}

class SshServerVariety : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    user_ = std::make_unique<TestUser>();
    bridge_ = std::make_unique<BridgeProcess>();
  }
  ConnectArgs args_for_port(std::uint16_t port) const {
    ConnectArgs a;
    a.port = port;
    a.username = user_->name();
    a.password = user_->password();
    return a;
  }

  std::unique_ptr<TestUser> user_;
  std::unique_ptr<BridgeProcess> bridge_;
};

// OpenSSH 8.8 and later refuse SHA-1 RSA signatures, so an RSA-only server is
// reached only with rsa-sha2.
TEST_F(SshServerVariety, OpenSshWithEachKindOfHostKey) {
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    SshServerOptions options;
    options.host_key_type = type;
    SshServer server({user_->name()}, options);
    expect_question_then_shell(*bridge_, args_for_port(server.port()), server.fingerprint());
    if (type == "rsa") {
      EXPECT_NE(server.log().find("rsa-sha2-512"), std::string::npos) << server.log();
    }
  }
}

TEST_F(SshServerVariety, DropbearWithEachKindOfHostKey) {
  for (const std::string type : {"ed25519", "ecdsa", "rsa"}) {
    SCOPED_TRACE(type);
    DropbearServer server(type);
    ASSERT_EQ(server.fingerprint().rfind("SHA256:", 0), 0u);
    expect_question_then_shell(*bridge_, args_for_port(server.port()), server.fingerprint());
  }
}

// A server hardened to the modern algorithms alone (an ed25519 host key,
// curve25519 key exchange, one AEAD cipher) is reached with exactly those:
// sshd's log names what was agreed.
TEST_F(SshServerVariety, HardenedServersAreReachedWithTheirOnlyAlgorithms) {
  for (const std::string cipher :
       {"chacha20-poly1305@openssh.com", "aes256-gcm@openssh.com", "aes128-gcm@openssh.com"}) {
    SCOPED_TRACE(cipher);
    SshServerOptions options;
    options.host_key_type = "ed25519";
    options.extra_config = {"KexAlgorithms curve25519-sha256,curve25519-sha256@libssh.org",
                            "HostKeyAlgorithms ssh-ed25519", "Ciphers " + cipher};
    SshServer server({user_->name()}, options);
    expect_question_then_shell(*bridge_, args_for_port(server.port()), server.fingerprint());
    const std::string log = server.log();
    EXPECT_NE(log.find("kex: host key algorithm: ssh-ed25519"), std::string::npos) << log;
    EXPECT_NE(log.find("kex: algorithm: curve25519-sha256"), std::string::npos) << log;
    EXPECT_NE(log.find("kex: client->server cipher: " + cipher), std::string::npos) << log;
    EXPECT_NE(log.find("kex: server->client cipher: " + cipher), std::string::npos) << log;
  }
}

// A server that offers only what OpenSSH's own client refuses is refused in
// words before any login, so the password never travels over a weak channel.
TEST_F(SshServerVariety, WeakOnlyServersAreRefusedBeforeTheLogin) {
  struct Case {
    const char* kind;
    std::string host_key_type;
    std::vector<std::string> config;
  };
  const std::vector<Case> cases = {
      {"key exchange or host key",
       "ed25519",
       {"KexAlgorithms diffie-hellman-group1-sha1,diffie-hellman-group14-sha1,"
        "diffie-hellman-group-exchange-sha1"}},
      {"key exchange or host key", "dsa", {"HostKeyAlgorithms ssh-dss"}},
      {"key exchange or host key", "rsa", {"HostKeyAlgorithms ssh-rsa"}},
      {"cipher", "ed25519", {"Ciphers 3des-cbc,aes128-cbc,aes256-cbc"}},
      {"MAC", "ed25519", {"Ciphers aes128-ctr", "MACs hmac-md5,hmac-sha1-96,hmac-md5-96"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config.front());
    SshServerOptions options;
    options.host_key_type = c.host_key_type;
    options.extra_config = c.config;
    SshServer server({user_->name()}, options);
    ConnectArgs a = args_for_port(server.port());
    a.fingerprint = server.fingerprint();
    const std::string error = error_of(connect(*bridge_, a));
    EXPECT_EQ(error.rfind(kNoCommonAlgorithm, 0), 0u) << error;
    EXPECT_NE(error.find("[Session(-5)]"), std::string::npos) << error;
    EXPECT_NE(error.find(std::string("no common ") + c.kind + " algorithm"), std::string::npos)
        << error;
    EXPECT_EQ(server.log().find("userauth-request"), std::string::npos) << server.log();
  }
}

// Against a server that offers strict key exchange, both sides use it: sshd says
// so in its log.
TEST_F(SshServerVariety, StrictKeyExchangeIsUsedWhereTheServerOffersIt) {
  SshServerOptions options;
  options.extra_config = {"LogLevel DEBUG3"};
  SshServer server({user_->name()}, options);
  ConnectArgs a = args_for_port(server.port());
  a.fingerprint = server.fingerprint();
  ASSERT_NE(open_session(*bridge_, a), "");
  EXPECT_NE(server.log().find("strict KEX"), std::string::npos) << server.log();
}

}  // namespace
}  // namespace qel::test
