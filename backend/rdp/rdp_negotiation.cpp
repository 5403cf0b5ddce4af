#include "rdp/rdp_negotiation.hpp"

#include <array>

namespace qel::rdp {

namespace {

// Negotiation message types and protocol flags.
constexpr std::uint8_t kNegResponse = 0x02;
constexpr std::uint8_t kNegFailure = 0x03;
constexpr std::uint32_t kProtocolTls = 0x01;
constexpr std::uint32_t kProtocolCredSsp = 0x02;
constexpr std::uint32_t kProtocolCredSspEx = 0x08;
// Failure codes that mean "no TLS here": TLS not allowed, no certificate for it.
constexpr std::uint32_t kTlsNotAllowed = 2;
constexpr std::uint32_t kTlsCertificateMissing = 3;

constexpr std::uint8_t kConnectionConfirm = 0xd0;
// TPKT header, then the X.224 header: length indicator, code, two references
// and the class (7 bytes), then the 8-byte negotiation message when present.
constexpr std::size_t kX224Size = 7;
constexpr std::size_t kNegotiationSize = 8;

constexpr std::array<std::uint8_t, 19> kRequest = {
    0x03, 0x00, 0x00, 0x13,                    // TPKT, 19 bytes
    0x0e, 0xe0, 0x00, 0x00, 0x00, 0x00, 0x00,  // X.224 Connection Request
    0x01, 0x00, 0x08, 0x00,                    // RDP_NEG_REQ, flags, length 8
    0x03, 0x00, 0x00, 0x00,                    // TLS | CredSSP
};

std::uint32_t little_endian_32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace

std::span<const std::uint8_t> connection_request() {
  return kRequest;
}

std::size_t tpkt_length(std::span<const std::uint8_t, kTpktHeaderSize> header) {
  if (header[0] != 0x03) return 0;
  const std::size_t length = (static_cast<std::size_t>(header[2]) << 8) | header[3];
  return length >= kTpktHeaderSize ? length : 0;
}

NegotiationOutcome parse_connection_confirm(std::span<const std::uint8_t> tpkt) {
  using Kind = NegotiationOutcome::Kind;
  if (tpkt.size() < kTpktHeaderSize + kX224Size) return {Kind::not_rdp};
  const auto x224 = tpkt.subspan(kTpktHeaderSize);
  const std::size_t indicated = x224[0];
  if ((x224[1] & 0xf0) != kConnectionConfirm || indicated + 1 > x224.size() ||
      indicated + 1 < kX224Size)
    return {Kind::not_rdp};
  // A confirm without a negotiation message comes from a server that knows
  // only the old RDP security.
  if (indicated + 1 < kX224Size + kNegotiationSize) return {Kind::no_tls};
  const std::uint8_t* negotiation = x224.data() + kX224Size;
  const std::uint32_t value = little_endian_32(negotiation + 4);
  if (negotiation[0] == kNegResponse) {
    if (value == kProtocolTls || value == kProtocolCredSsp || value == kProtocolCredSspEx)
      return {Kind::tls, value};
    return {Kind::no_tls, value};
  }
  if (negotiation[0] == kNegFailure) {
    if (value == kTlsNotAllowed || value == kTlsCertificateMissing) return {Kind::no_tls, value};
    return {Kind::refused, value};
  }
  return {Kind::not_rdp};
}

}  // namespace qel::rdp
