// Host-key fingerprint text and the trust decision.
#include "ssh/host_key.hpp"

#include <gtest/gtest.h>

#include <array>

#include "system_texts.hpp"

namespace qel::ssh {
namespace {

// Bytes 0 to 31 in order, so the expected fingerprint can be written out in full as kFingerprint.
std::array<unsigned char, 32> counting_hash() {
  std::array<unsigned char, 32> hash{};
  for (unsigned i = 0; i < hash.size(); ++i) hash[i] = static_cast<unsigned char>(i);
  return hash;
}

// base64 of bytes 0..31 is "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=".
const std::string kFingerprint = "SHA256:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

TEST(HostKeyFingerprint, IsShaPrefixAndUnpaddedBase64) {
  const auto hash = counting_hash();
  const std::string fingerprint = host_key_fingerprint(hash.data());
  EXPECT_EQ(fingerprint, kFingerprint);
  // 32 bytes make 43 unpadded base64 characters, and the 7 of "SHA256:" bring the total to 50.
  EXPECT_EQ(fingerprint.size(), 50u);
  std::array<unsigned char, 32> ones;
  ones.fill(0xFF);
  // Each 0xFF byte group gives "/"; the last two bytes encode as "//8=", so once the padding is
  // dropped the text ends in "8".
  EXPECT_EQ(host_key_fingerprint(ones.data()),
            "SHA256://////////////////////////////////////////8");
}

// A null hash is refused before any trusted fingerprint is compared.
TEST(HostKeyDecision, NoHashFromTheLibrary) {
  auto decision = decide_host_key(nullptr, kFingerprint);
  ASSERT_FALSE(decision);
  EXPECT_EQ(decision.error(), test::texts::kNoFingerprint);
}

TEST(HostKeyDecision, NoTrustedFingerprintAsksForConfirmation) {
  const auto hash = counting_hash();
  auto decision = decide_host_key(hash.data(), std::nullopt);
  ASSERT_FALSE(decision);
  // With nothing trusted yet, the error carries the server's fingerprint after the confirmation
  // prefix.
  EXPECT_EQ(decision.error(), test::texts::kHostKeyConfirmRequired + kFingerprint);
  EXPECT_EQ(decision.error().size(), 76u);
}

TEST(HostKeyDecision, OnlyAnExactMatchPasses) {
  const auto hash = counting_hash();
  EXPECT_TRUE(decide_host_key(hash.data(), kFingerprint));

  std::string lower = kFingerprint;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Each entry changes kFingerprint by one small step, so only a byte-exact comparison with no
  // trimming or case folding can reject them all.
  const std::string near_misses[] = {
      lower,                   // letter case
      kFingerprint + " ",      // trailing blank
      " " + kFingerprint,      // leading blank
      kFingerprint + "=",      // padding put back
      kFingerprint.substr(7),  // no "SHA256:" prefix
      "sha256:" + kFingerprint.substr(7),
      "",  // empty counts as supplied
      kFingerprint.substr(0, 49),
  };
  for (const auto& trusted : near_misses) {
    SCOPED_TRACE(trusted);
    auto decision = decide_host_key(hash.data(), trusted);
    ASSERT_FALSE(decision);
    // The server's fingerprint, never the trusted one, follows the prefix.
    EXPECT_EQ(decision.error(), test::texts::kHostKeyChanged + kFingerprint);
    // A 17-character prefix plus the 50-character fingerprint gives 67.
    EXPECT_EQ(decision.error().size(), 67u);
  }
}

TEST(HostKeyDecision, TextAfterFirstColonIsTheFingerprintThatPasses) {
  const auto hash = counting_hash();
  for (const auto& trusted : {std::optional<std::string>{}, std::optional<std::string>{"x"}}) {
    auto decision = decide_host_key(hash.data(), trusted);
    ASSERT_FALSE(decision);
    // The slice passes only if the first colon in both messages ends the prefix, so a caller can
    // cut the fingerprint out of either message.
    const std::string sliced = decision.error().substr(decision.error().find(':') + 1);
    EXPECT_TRUE(decide_host_key(hash.data(), sliced));
  }
}

}  // namespace
}  // namespace qel::ssh
