// The engine has every algorithm the program offers, on each platform's build:
// libssh2 would drop a name it was built without and offer less than it says.
#include "ssh/algorithms.hpp"

#include <gtest/gtest.h>
#include <libssh2.h>

#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace qel::ssh {
namespace {

std::set<std::string> names_in(std::string_view list) {
  std::set<std::string> names;
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    names.emplace(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
  }
  return names;
}

TEST(OfferedAlgorithms, TheEngineHasEveryOfferedName) {
  LIBSSH2_SESSION* session = libssh2_session_init();
  ASSERT_NE(session, nullptr);
  ASSERT_TRUE(offer_modern_algorithms(session));
  for (const int kind : {LIBSSH2_METHOD_KEX, LIBSSH2_METHOD_HOSTKEY, LIBSSH2_METHOD_CRYPT_CS,
                         LIBSSH2_METHOD_CRYPT_SC, LIBSSH2_METHOD_MAC_CS, LIBSSH2_METHOD_MAC_SC}) {
    SCOPED_TRACE(kind);
    const char** algorithms = nullptr;
    const int count = libssh2_session_supported_algs(session, kind, &algorithms);
    ASSERT_GT(count, 0);
    std::set<std::string> supported;
    for (int i = 0; i < count; ++i) supported.emplace(algorithms[i]);
    libssh2_free(session, algorithms);
    const std::set<std::string> offered = names_in(offered_algorithms(kind));
    EXPECT_FALSE(offered.empty());
    for (const std::string& name : offered) EXPECT_TRUE(supported.contains(name)) << name;
  }
  // What the hardened servers insist on, named once more so that a shorter
  // list cannot pass.
  for (const auto& [kind, name] :
       {std::pair{LIBSSH2_METHOD_KEX, "curve25519-sha256"},
        std::pair{LIBSSH2_METHOD_HOSTKEY, "ssh-ed25519"},
        std::pair{LIBSSH2_METHOD_CRYPT_CS, "chacha20-poly1305@openssh.com"},
        std::pair{LIBSSH2_METHOD_CRYPT_CS, "aes256-gcm@openssh.com"}}) {
    EXPECT_TRUE(names_in(offered_algorithms(kind)).contains(name)) << name;
  }
  libssh2_session_free(session);
}

}  // namespace
}  // namespace qel::ssh
