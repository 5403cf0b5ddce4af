// The host-key decision when the library gives no hash: no server brings that
// about, so it is checked on the decision itself.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ssh/host_key.hpp"
#include "system_texts.hpp"

namespace qel::ssh {
namespace {

TEST(HostKeyText, NoHashFromTheLibraryIsRefusedWithTheSystemText) {
  const std::optional<std::string> trusted[] = {
      std::nullopt, "SHA256:AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8", ""};
  for (const auto& fingerprint : trusted) {
    auto decision = decide_host_key(nullptr, fingerprint);
    ASSERT_FALSE(decision) << fingerprint.value_or("(none)");
    EXPECT_EQ(decision.error(), test::texts::kNoFingerprint) << fingerprint.value_or("(none)");
  }
}

}  // namespace
}  // namespace qel::ssh
