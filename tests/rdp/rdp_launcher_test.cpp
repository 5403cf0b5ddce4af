// The Remote Desktop launcher on an in-memory password store, a scripted
// certificate and a scripted client: the checks and their order, the password
// choice, the certificate decision, the login handed to the client, the texts of
// a failed start and the events that tell the client's progress.
#include "rdp/rdp_launcher.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "credentials/saved_passwords.hpp"
#include "fake_rdp_client.hpp"
#include "memory_password_store.hpp"
#include "rdp/rdp_rules.hpp"
#include "rdp/server_certificate.hpp"
#include "rdp_requests.hpp"
#include "recording_event_sink.hpp"

namespace qel::rdp {
namespace {

using credentials::StoreError;
using credentials::StoreErrorKind;
using test::FakeRdpClient;
using test::MemoryPasswordStore;
using test::rdp_request;

// A well-formed credential id; the store holds nothing under it until a test saves a password. The
// "not an id" case shows the form is checked.
constexpr const char* kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Fills each byte with seed + i*7, truncated to 8 bits; seed 1 gives 1, 8, 15, ... Seeds 1 and 2
// therefore give different digests and different fingerprints.
CertificateDigest digest_of(std::uint8_t seed) {
  CertificateDigest digest;
  for (std::size_t i = 0; i < digest.bytes.size(); ++i)
    digest.bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return digest;
}

// Clients outlive the detached threads that follow their processes: they are
// never destroyed, and stay reachable so leak checkers know they are kept.
struct Fixture {
  // Starts empty; stores() counts writes, and the tests use it to show that a launch writes
  // nothing.
  MemoryPasswordStore store;
  FakeRdpClient client;
  std::shared_ptr<test::RecordingEventSink> events = std::make_shared<test::RecordingEventSink>();
  // The digest every certificate read returns unless probe_error is set.
  CertificateDigest certificate = digest_of(1);
  // When set, every certificate read fails with this text.
  std::optional<std::string> probe_error;
  // Filled by the read itself, so an empty list proves the network was never used.
  std::vector<std::string> probed;  // "host port" per certificate read

  // Requests from the tests trust the server's certificate unless they say
  // otherwise.
  Result<void> open(RdpRequest request, bool trusted = true) {
    // Fills the fingerprint only when the request has none. Tests that set one, or pass
    // trusted=false, still reach the certificate decision.
    if (trusted && !request.trusted_fingerprint)
      request.trusted_fingerprint = certificate_fingerprint(certificate);
    // The reader looks passwords up in the fixture's store, and the certificate reader is
    // scripted. Both lambdas capture this, so the Fixture must outlive every launch.
    const RdpLaunchServices services{
        [this](std::string_view id) { return credentials::read_saved_password(store, id); },
        [this](std::string_view host, std::uint16_t port) -> Result<CertificateDigest> {
          // Recorded before any failure, so a failing read still counts as a use of the network.
          probed.push_back(std::string(host) + " " + std::to_string(port));
          if (probe_error) return fail(*probe_error);
          return certificate;
        },
        client, events};
    // open_rdp takes the request by value; the fixture's copy is moved in.
    return open_rdp(std::move(request), services);
  }
};
// Each call leaks a new Fixture, kept in a never-freed vector, so its client outlives the detached
// threads.
Fixture& fresh() {
  static auto* kept = new std::vector<Fixture*>();
  kept->push_back(new Fixture());
  return *kept->back();
}

// Port 3389 is left out of the address; an IPv6 host is bracketed only when a port follows it.
TEST(RdpRules, AddressCarriesThePortUnless3389) {
  EXPECT_EQ(rdp_server_address("win.example", 3389), "win.example");
  EXPECT_EQ(rdp_server_address("win.example", 3390), "win.example:3390");
  EXPECT_EQ(rdp_server_address("10.0.0.5", 1), "10.0.0.5:1");
  EXPECT_EQ(rdp_server_address("fe80::1", 3389), "fe80::1");
  EXPECT_EQ(rdp_server_address("fe80::1", 3390), "[fe80::1]:3390");
}

// Every check fails before any certificate read or client start. The host is checked first: host,
// 0, "bad user" reports the host.
TEST(OpenRdp, ChecksComeInOrderAndStartNothingOnFailure) {
  const std::string bad_host = "远程桌面服务器地址或端口不正确。";
  const std::string bad_user = "远程桌面用户名格式不正确。";
  const std::string no_password = "请输入远程桌面密码。";
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string password;
    std::optional<std::string> credential_id;
    std::string expected;
  };
  // Host length 253 passes and 254 fails; user length 128 passes and 129 fails. Brackets are
  // accepted only around a lone IPv6 address with no zone or port.
  const std::vector<Case> cases = {
      {"", 3389, "admin", "pw", {}, bad_host},
      {"   ", 3389, "admin", "pw", {}, bad_host},
      {"a_b", 3389, "admin", "pw", {}, bad_host},
      {"a/b", 3389, "admin", "pw", {}, bad_host},
      {"a b", 3389, "admin", "pw", {}, bad_host},
      {"主机", 3389, "admin", "pw", {}, bad_host},
      {std::string(254, 'h'), 3389, "admin", "pw", {}, bad_host},
      {"host", 0, "admin", "pw", {}, bad_host},
      {"host", 0, "bad user", "", {}, bad_host},  // the host text wins
      // Only a bracketed IPv6 address loses its brackets.
      {"[::1]:3390", 3389, "admin", "pw", {}, bad_host},
      {"[fe80::1%eth0]", 3389, "admin", "pw", {}, bad_host},
      {"[10.0.0.5]", 3389, "admin", "pw", {}, bad_host},
      {"[win.example]", 3389, "admin", "pw", {}, bad_host},
      {"[::1::2]", 3389, "admin", "pw", {}, bad_host},
      {"[[::1]]", 3389, "admin", "pw", {}, bad_host},
      {"[::1", 3389, "admin", "pw", {}, bad_host},
      {"[]", 3389, "admin", "pw", {}, bad_host},
      {"host", 3389, "", "pw", {}, bad_user},
      {"host", 3389, "ad min", "pw", {}, bad_user},
      {"host", 3389, std::string(129, 'u'), "pw", {}, bad_user},
      {"host", 3389, "user#1", "pw", {}, bad_user},
      {"host", 3389, "admin", "", {}, no_password},
      {"host", 3389, "admin", "", kId, "没有找到已保存的远程桌面密码。"},
      {"host", 3389, "admin", "", "not an id", "服务器凭据标识无效。"},
  };
  // A fresh fixture per case, so starts and probed hold only that case's attempt.
  for (const auto& c : cases) {
    auto& f = fresh();
    auto opened = f.open(rdp_request(c.host, c.port, c.user, c.password, c.credential_id));
    ASSERT_FALSE(opened.ok()) << c.host << " / " << c.user;
    EXPECT_EQ(opened.error(), c.expected) << c.host << " / " << c.user;
    EXPECT_TRUE(f.client.starts().empty());
    EXPECT_TRUE(f.probed.empty()) << "the network was used before the checks passed";
  }
}

// Surrounding whitespace, including the ideographic space U+3000, is trimmed from host and user;
// the client is given the trimmed forms.
TEST(OpenRdp, AcceptedForms) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string user;
    std::string given_host;
    std::string given_user;
  };
  // Each row gives the host and user as typed, then the forms the client must receive.
  const std::vector<Case> cases = {
      {"  win.example\t", 3389, " admin ", "win.example", "admin"},
      {"\u3000win.example", 3390, "CORP\\admin", "win.example", "CORP\\admin"},
      {"10.0.0.5", 65535, "admin@corp.example", "10.0.0.5", "admin@corp.example"},
      {std::string(253, 'h'), 3389, std::string(128, 'u'), std::string(253, 'h'),
       std::string(128, 'u')},
      {"fe80::1", 3389, "a-b.c_d", "fe80::1", "a-b.c_d"},
      // As copied from a URL: the brackets go, in the client's address too.
      {"[::1]", 3390, "admin", "::1", "admin"},
      {" [fe80::1:2] ", 3389, "admin", "fe80::1:2", "admin"},
  };
  // Each accepted form starts exactly one client and reads the certificate exactly once.
  for (const auto& c : cases) {
    auto& f = fresh();
    auto opened = f.open(rdp_request(c.host, c.port, c.user, "pw"));
    ASSERT_TRUE(opened.ok()) << opened.error();
    ASSERT_EQ(f.client.starts().size(), 1u);
    EXPECT_EQ(f.client.starts()[0].host, c.given_host);
    EXPECT_EQ(f.client.starts()[0].port, c.port);
    EXPECT_EQ(f.client.starts()[0].user, c.given_user);
    // The certificate is read from the trimmed host.
    EXPECT_EQ(f.probed, std::vector<std::string>{c.given_host + " " + std::to_string(c.port)});
    f.client.end_all();
  }
}

// The client receives the pinned digest and the password exactly as typed, untrimmed. The store
// sees no write.
TEST(OpenRdp, TheClientGetsTheLoginAndTheStoreStaysUntouched) {
  auto& f = fresh();
  // The final argument asks for fullscreen, which starts[0].fullscreen then shows.
  auto opened =
      f.open(rdp_request("win.example", 3390, "CORP\\admin", " p w ", std::nullopt, true));
  ASSERT_TRUE(opened.ok()) << opened.error();

  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].host, "win.example");
  EXPECT_EQ(starts[0].port, 3390);
  EXPECT_TRUE(starts[0].fullscreen);
  EXPECT_EQ(starts[0].certificate, f.certificate);  // the client is pinned to it
  EXPECT_EQ(starts[0].user, "CORP\\admin");
  EXPECT_EQ(starts[0].password, " p w ");  // untrimmed
  // Nothing is written anywhere for a launch.
  EXPECT_EQ(f.store.stores(), 0);
  EXPECT_EQ(f.store.size(), 0u);
  f.client.end_all();
}

// The saved password is used only when the typed one is empty; a typed password wins even with a
// credential id present.
TEST(OpenRdp, UsesTheSavedPasswordOnlyWhenNoneIsTyped) {
  auto& f = fresh();
  ASSERT_TRUE(credentials::save_server_password(f.store, kId, Secret("saved")).ok());

  ASSERT_TRUE(f.open(rdp_request("a.example", 3389, "admin", "", kId)).ok());
  ASSERT_TRUE(f.open(rdp_request("b.example", 3389, "admin", "typed", kId)).ok());
  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].password, "saved");
  EXPECT_EQ(starts[1].password, "typed");
  // Without the fullscreen argument the client starts windowed.
  EXPECT_FALSE(starts[0].fullscreen);
  f.client.end_all();
  // The saved password itself stays.
  EXPECT_TRUE(credentials::has_server_password(f.store, kId).value());
}

// The store's error text is kept whole after the launcher's own prefix, and no client starts.
TEST(OpenRdp, SavedPasswordStoreErrorsPassThroughUnchanged) {
  auto& f = fresh();
  f.store.fail_asks(StoreError{StoreErrorKind::unavailable, "locked"});
  EXPECT_EQ(f.open(rdp_request("host", 3389, "admin", "", kId)).error(),
            "读取已保存密码失败：Couldn't access platform secure storage: locked");
  EXPECT_TRUE(f.client.starts().empty());
}

// The client was asked once; its failure text follows the launcher's prefix, and nothing is
// stored.
TEST(OpenRdp, FailedStartSaysWhy) {
  auto& f = fresh();
  f.client.fail_with(RdpStartFailure{"Permission denied (os error 13)"});
  EXPECT_EQ(f.open(rdp_request("host", 3389, "admin", "pw")).error(),
            "无法启动远程桌面客户端：Permission denied (os error 13)");
  ASSERT_EQ(f.client.starts().size(), 1u);
  EXPECT_EQ(f.store.size(), 0u);
}

// Each case is checked before the client starts. A missing fingerprint asks for confirmation; any
// byte difference reports a change.
TEST(OpenRdp, CertificateDecidesBeforeThePasswordGoesAnywhere) {
  const std::string fingerprint = certificate_fingerprint(digest_of(1));
  struct Case {
    std::optional<std::string> trusted;
    std::string expected;  // empty: started
  };
  // The first seven characters of a fingerprint are its prefix, so substr(7) removes it. Lowercase
  // "sha256:" in its place still counts as a change.
  const std::vector<Case> cases = {
      {std::nullopt, "RDP_CERT_CONFIRM_REQUIRED:" + fingerprint},
      {certificate_fingerprint(digest_of(2)), "RDP_CERT_CHANGED:" + fingerprint},
      // Byte for byte: no case folding, no trimming, the prefix belongs to it.
      {"sha256:" + fingerprint.substr(7), "RDP_CERT_CHANGED:" + fingerprint},
      {fingerprint + " ", "RDP_CERT_CHANGED:" + fingerprint},
      {fingerprint.substr(7), "RDP_CERT_CHANGED:" + fingerprint},
      {"", "RDP_CERT_CHANGED:" + fingerprint},
      {fingerprint, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.trusted.value_or("<none>"));
    auto& f = fresh();
    auto request = rdp_request("host", 3389, "admin", "pw");
    request.trusted_fingerprint = c.trusted;
    // trusted=false keeps the fixture from filling in the right fingerprint.
    auto opened = f.open(std::move(request), false);
    if (c.expected.empty()) {
      EXPECT_TRUE(opened.ok()) << opened.error();
      EXPECT_EQ(f.client.starts().size(), 1u);
      f.client.end_all();
      continue;
    }
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(), c.expected);
    EXPECT_TRUE(f.client.starts().empty());
    // What follows the first ":" is the whole fingerprint, which passes when sent back.
    const std::string offered = opened.error().substr(opened.error().find(':') + 1);
    auto again = rdp_request("host", 3389, "admin", "pw");
    again.trusted_fingerprint = offered;
    // The offered fingerprint, sent back unchanged, must let the same request start.
    EXPECT_TRUE(f.open(std::move(again), false).ok());
    f.client.end_all();
  }
}

// The read's error text is returned unchanged and no client starts.
TEST(OpenRdp, CertificateReadFailureIsTheAnswer) {
  auto& f = fresh();
  f.probe_error = "远程桌面服务器不支持 TLS 加密，无法核对服务器证书，已拒绝连接。";
  EXPECT_EQ(f.open(rdp_request("host", 3389, "admin", "pw")).error(), *f.probe_error);
  EXPECT_TRUE(f.client.starts().empty());
}

// The event address keeps the brackets, followed by the port, for "[fe80::1]" on 3390; on 3389 the
// port is dropped.
TEST(OpenRdp, ClientProgressBecomesRdpStatusEvents) {
  auto& f = fresh();
  ASSERT_TRUE(f.open(rdp_request("[fe80::1]", 3390, "admin", "pw")).ok());
  ASSERT_TRUE(f.open(rdp_request("win.example", 3389, "admin", "pw")).ok());
  f.client.report(0, {RdpStatus::Kind::connected, "远程桌面已连接。"});
  f.client.report(1, {RdpStatus::Kind::failed, "远程桌面登录失败：用户名或密码错误。"});
  f.client.report(0, {RdpStatus::Kind::ended, "远程桌面会话已结束。"});
  // Waits until three events have arrived, since they come from the clients' own threads.
  const auto events = f.events->wait_for(3);
  ASSERT_EQ(events.size(), 3u);
  // Each client is followed on its own thread: order only within one launch.
  std::vector<std::string> seen;
  // Every payload holds exactly address, status and message, in that order.
  for (const auto& e : events) {
    EXPECT_EQ(e.name, "rdp-status");
    ASSERT_EQ(e.payload.size(), 3u);
    EXPECT_EQ(e.payload[0].first, "address");
    EXPECT_EQ(e.payload[1].first, "status");
    EXPECT_EQ(e.payload[2].first, "message");
    seen.push_back(e.field("address") + " " + e.field("status") + " " + e.field("message"));
  }
  std::vector<std::string> first_launch;
  // The address prefix separates the first launch's events; only their order is checked.
  for (const auto& line : seen)
    if (line.starts_with("[fe80::1]:3390 ")) first_launch.push_back(line);
  EXPECT_EQ(first_launch, (std::vector<std::string>{"[fe80::1]:3390 connected 远程桌面已连接。",
                                                    "[fe80::1]:3390 ended 远程桌面会话已结束。"}));
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "win.example failed 远程桌面登录失败：用户名或密码错误。"),
            seen.end());
}

// Two launches to the same address each keep their own user and password, in launch order.
TEST(OpenRdp, TwoLaunchesToOneAddressAreIndependent) {
  auto& f = fresh();
  ASSERT_TRUE(f.open(rdp_request("host", 3389, "one", "pw1")).ok());
  ASSERT_TRUE(f.open(rdp_request("host", 3389, "two", "pw2")).ok());
  const auto starts = f.client.starts();
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].user, "one");
  EXPECT_EQ(starts[0].password, "pw1");
  EXPECT_EQ(starts[1].user, "two");
  EXPECT_EQ(starts[1].password, "pw2");
  f.client.end_all();
}

}  // namespace
}  // namespace qel::rdp
