// The first RDP exchange as the certificate probe reads it, and the forms of the
// certificate's fingerprint.
#include "rdp/rdp_negotiation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rdp/freerdp_client.hpp"
#include "rdp/server_certificate.hpp"

namespace qel::rdp {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = NegotiationOutcome::Kind;

// A Connection Confirm with an optional 8-byte negotiation message.
Bytes confirm(std::optional<Bytes> negotiation) {
  // Builds the 7-byte Connection Confirm, then wraps it in a TPKT header whose fourth byte carries
  // the whole length.
  Bytes x224 = {0x06, 0xd0, 0x00, 0x00, 0x12, 0x34, 0x00};
  if (negotiation) {
    // The first byte counts the bytes after it: 6 for the bare 7 bytes, 0x0e (14) once the 8-byte
    // message is appended.
    x224[0] = 0x0e;
    x224.insert(x224.end(), negotiation->begin(), negotiation->end());
  }
  // 11 bytes without a negotiation message, 15 with one; both fit the single length byte written
  // below.
  const std::size_t total = 4 + x224.size();
  Bytes tpkt = {0x03, 0x00, 0x00, static_cast<std::uint8_t>(total)};
  tpkt.insert(tpkt.end(), x224.begin(), x224.end());
  return tpkt;
}

// Eight bytes: type, a zero, the length 8, then the value little-endian, so 2 becomes 02 00 00 00.
Bytes message(std::uint8_t type, std::uint32_t value) {
  return {type,
          0x00,
          0x08,
          0x00,
          static_cast<std::uint8_t>(value),
          static_cast<std::uint8_t>(value >> 8),
          static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 24)};
}

TEST(RdpNegotiation, RequestAsksForTlsOrCredSsp) {
  const auto request = connection_request();
  // The fourth byte, 0x13, is 19, the request's full size.
  EXPECT_EQ(Bytes(request.begin(), request.end()),
            (Bytes{0x03, 0x00, 0x00, 0x13, 0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00,
                   0x08, 0x00, 0x03, 0x00, 0x00, 0x00}));
  std::array<std::uint8_t, 4> header{};
  std::copy_n(request.begin(), 4, header.begin());
  // tpkt_length must read back exactly that 19 from the first four bytes.
  EXPECT_EQ(tpkt_length(header), request.size());
}

TEST(RdpNegotiation, ConfirmOutcomes) {
  struct Case {
    std::string what;
    Bytes tpkt;
    Kind kind;
    std::uint32_t code;
  };
  // Malformed or foreign input must come out as not_rdp rather than as a misread TLS choice.
  const std::vector<Case> cases = {
      {"TLS chosen", confirm(message(0x02, 1)), Kind::tls, 1},
      {"CredSSP chosen", confirm(message(0x02, 2)), Kind::tls, 2},
      {"CredSSP with early user auth", confirm(message(0x02, 8)), Kind::tls, 8},
      {"old RDP security chosen", confirm(message(0x02, 0)), Kind::no_tls, 0},
      {"no negotiation message at all", confirm(std::nullopt), Kind::no_tls, 0},
      {"TLS not allowed", confirm(message(0x03, 2)), Kind::no_tls, 2},
      {"no certificate for TLS", confirm(message(0x03, 3)), Kind::no_tls, 3},
      {"CredSSP required", confirm(message(0x03, 5)), Kind::refused, 5},
      {"TLS required", confirm(message(0x03, 1)), Kind::refused, 1},
      {"unknown message type", confirm(message(0x07, 1)), Kind::not_rdp, 0},
      {"a request, not a confirm",
       Bytes{0x03, 0x00, 0x00, 0x0b, 0x06, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00}, Kind::not_rdp, 0},
      {"too short", Bytes{0x03, 0x00, 0x00, 0x06, 0x02, 0xd0}, Kind::not_rdp, 0},
      {"length indicator beyond the data",
       Bytes{0x03, 0x00, 0x00, 0x0b, 0x0e, 0xd0, 0x00, 0x00, 0x00, 0x00, 0x00}, Kind::not_rdp, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto outcome = parse_connection_confirm(c.tpkt);
    EXPECT_EQ(outcome.kind, c.kind);
    // Only tls and refused carry a code worth checking; the codes listed for no_tls and not_rdp
    // cases are not compared.
    if (c.kind == Kind::tls || c.kind == Kind::refused) {
      EXPECT_EQ(outcome.code, c.code);
    }
  }
}

TEST(RdpNegotiation, TpktHeaderIsChecked) {
  // The length is the last two bytes big-endian: 0x01, 0x02 gives 258.
  EXPECT_EQ(tpkt_length(std::array<std::uint8_t, 4>{0x03, 0x00, 0x01, 0x02}), 0x0102u);
  // SSH's banner, an HTTP answer: not TPKT.
  EXPECT_EQ(tpkt_length(std::array<std::uint8_t, 4>{'S', 'S', 'H', '-'}), 0u);
  EXPECT_EQ(tpkt_length(std::array<std::uint8_t, 4>{'H', 'T', 'T', 'P'}), 0u);
  // A length of 2, smaller than the four header bytes themselves, also reads as 0.
  EXPECT_EQ(tpkt_length(std::array<std::uint8_t, 4>{0x03, 0x00, 0x00, 0x02}), 0u);
}

TEST(CertificateFingerprint, UserFormAndClientPinShowTheSameBytes) {
  CertificateDigest digest;
  // Thirty-two bytes, 0xa0 to 0xbf, so both ends of the output show known values.
  for (std::size_t i = 0; i < digest.bytes.size(); ++i)
    digest.bytes[i] = static_cast<std::uint8_t>(0xa0 + i);
  const std::string fingerprint = certificate_fingerprint(digest);
  // "SHA256:" (7) plus 32 uppercase pairs with 31 colons (95) gives 102.
  EXPECT_EQ(fingerprint.size(), 102u);
  EXPECT_EQ(fingerprint.substr(0, 22), "SHA256:A0:A1:A2:A3:A4:");
  EXPECT_EQ(fingerprint.substr(fingerprint.size() - 6), ":BE:BF");
  const std::string pin = freerdp_certificate_pin(digest);
  EXPECT_EQ(pin.substr(0, 40), "/cert:fingerprint:sha256:a0:a1:a2:a3:a4:");
  // Offset 25 skips "/cert:fingerprint:sha256:", leaving the same bytes in lowercase.
  EXPECT_EQ(pin.substr(25),
            "a0:a1:a2:a3:a4:a5:a6:a7:a8:a9:aa:ab:ac:ad:ae:af:b0:b1:b2:b3:b4:b5:"
            "b6:b7:b8:b9:ba:bb:bc:bd:be:bf");
}

}  // namespace
}  // namespace qel::rdp
