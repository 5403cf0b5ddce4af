// A man in the middle on the Remote Desktop connection: the program's own
// certificate read reaches the real server (here: a proper TLS answer), and on
// the client's connection the man in the middle answers the negotiation with
// the old RDP security, or without negotiation data. The real xfreerdp holds
// the password from the start; it must stop right after the Confirm, sending
// neither its MCS Connect Initial nor anything else, and the user reads why.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "common/utf16.hpp"
#include "process_lookup.hpp"
#include "rdp/certificate_probe.hpp"
#include "rdp/freerdp_client.hpp"
#include "rdp/rdp_launcher.hpp"
#include "rdp_downgrade_server.hpp"
#include "rdp_requests.hpp"
#include "recording_event_sink.hpp"
#include "system_texts.hpp"
#include "virtual_display.hpp"

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::children_named;
using test::RdpDowngradeServer;
using test::within;

class RdpDowngradeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"xfreerdp", "Xvfb"})
      if (!test::on_path(tool))
        GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }

  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient();
    return *c;
  }
  Result<void> launch(std::uint16_t port, const std::string& password, const std::string& trusted) {
    RdpRequest r = test::rdp_request("127.0.0.1", port, "admin", password);
    r.trusted_fingerprint = trusted;
    const RdpLaunchServices services{
        [](std::string_view) { return SavedPasswordRead{}; },
        [](std::string_view h, std::uint16_t p) { return read_server_certificate(h, p); }, client(),
        events_};
    return open_rdp(std::move(r), services);
  }

  std::shared_ptr<test::RecordingEventSink> events_;
};

TEST_F(RdpDowngradeTest, TheClientStopsAtTheConfirmAndThePasswordStaysHome) {
  test::VirtualDisplay display;
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  setenv("DISPLAY", display.name().c_str(), 1);
  const std::string password = "Downgr4de-口令";
  const auto utf16 = utf16_to_le_bytes(utf8_to_utf16(password));
  const std::string wide(utf16.begin(), utf16.end());
  // A TPKT with an X.224 data header, then BER tag 7f 65: MCS Connect Initial.
  const std::string connect_initial("\x02\xf0\x80\x7f\x65", 5);

  for (const auto confirm : {RdpDowngradeServer::Confirm::old_rdp_security,
                             RdpDowngradeServer::Confirm::no_negotiation_data}) {
    SCOPED_TRACE(confirm == RdpDowngradeServer::Confirm::old_rdp_security
                     ? "Confirm picks the old RDP security"
                     : "Confirm without negotiation data");
    RdpDowngradeServer server(confirm);
    events_ = std::make_shared<test::RecordingEventSink>();
    const auto started = std::chrono::steady_clock::now();
    auto opened = launch(server.port(), password, server.fingerprint());
    ASSERT_TRUE(opened.ok()) << opened.error();

    const auto told = events_->wait_for(1, 30s);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].field("status"), "failed");
    EXPECT_EQ(told[0].field("message"), test::texts::kRdpNoTls);
    std::cout << "[ figures  ] open_rdp to the failed event on a downgrade: "
              << std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count()
              << " ms\n";
    EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));

    // The client connected (it tries once more with TLS alone) and closed each
    // connection right after the Confirm.
    ASSERT_TRUE(within(5s, [&] {
      const auto seen = server.connections();
      for (const auto& c : seen)
        if (!c.closed) return false;
      return !seen.empty();
    }));
    for (const auto& connection : server.connections()) {
      ASSERT_GE(connection.request.size(), 11u);
      EXPECT_EQ(static_cast<unsigned char>(connection.request[5]), 0xe0u)
          << "no Connection Request";
      EXPECT_EQ(connection.after_confirm.find(connect_initial), std::string::npos)
          << "MCS Connect Initial sent";
      EXPECT_EQ(connection.after_confirm.size(), 0u) << "sent after the Confirm";
      for (const std::string& data : {connection.request, connection.after_confirm}) {
        EXPECT_EQ(data.find(password), std::string::npos);
        EXPECT_EQ(data.find(wide), std::string::npos);
      }
    }
  }
}

}  // namespace
}  // namespace qel::rdp
