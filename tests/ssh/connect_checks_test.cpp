// Checks and normalisation of a connection request, and the choice of password.
#include "ssh/connect_checks.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ssh/login_method.hpp"
#include "system_texts.hpp"

namespace qel::ssh {
namespace {

// One host, user and port with the expected outcome; an empty error means accepted, and an empty
// host_after or user_after leaves that normalised field unchecked.
struct TargetCase {
  const char* name;
  std::string host;
  std::string username;
  std::uint16_t port;
  std::string error;  // empty: accepted
  std::string host_after = "";
  std::string user_after = "";
};

const std::string kHost(test::texts::kBadHost);
const std::string kUser(test::texts::kBadUsername);
const std::string kPort(test::texts::kBadPort);

TEST(ConnectTargetChecks, RulesInOrder) {
  // 249 letters plus ".com" make 253 characters, the longest host accepted; host254 is one letter
  // longer and refused.
  const std::string host253 = std::string(249, 'a') + ".com";
  const std::string host254 = std::string(250, 'a') + ".com";
  // Only a bare IPv6 address in exactly one pair of brackets is accepted and comes out without
  // them; a port, a zone, inner blanks, an IPv4 address or a name inside brackets is refused.
  // "host:22" passes as a host. The last two cases show the order host, user, port, with only the
  // first failure answered.
  const TargetCase cases[] = {
      {"plain", "example.com", "root", 22, "", "example.com", "root"},
      {"ipv4", "192.168.1.10", "admin", 2222, "", "192.168.1.10", "admin"},
      {"ipv6 without brackets", "::1", "u", 22, "", "::1", "u"},
      {"253 characters", host253, "u", 22, "", host253, "u"},
      {"ascii blanks trimmed", " \t example.com \r\n", "  root ", 22, "", "example.com", "root"},
      {"unicode blanks trimmed", "\u3000\u00a0host\u2028\u0085", "\u2003user\u202f", 22, "", "host",
       "user"},
      {"user of 32", "h", std::string(32, 'u'), 22, "", "h", std::string(32, 'u')},
      {"user with dot, dash, underscore", "h", "a.b-c_d", 1, "", "h", "a.b-c_d"},
      // The bracketed form of a URL: only an IPv6 address loses its brackets.
      {"ipv6 with brackets", "[::1]", "u", 22, "", "::1", "u"},
      {"bracketed ipv6 with blanks around", " [fe80::1:2] \u3000", "u", 22, "", "fe80::1:2", "u"},
      {"bracketed ipv6 with a dotted tail", "[::ffff:10.0.0.1]", "u", 22, "", "::ffff:10.0.0.1",
       "u"},
      {"bracketed ipv6 with a port", "[::1]:22", "u", 22, kHost},
      {"bracketed ipv6 with a zone", "[fe80::1%eth0]", "u", 22, kHost},
      {"blanks inside the brackets", "[ ::1 ]", "u", 22, kHost},
      {"bracketed ipv4", "[127.0.0.1]", "u", 22, kHost},
      {"bracketed name", "[localhost]", "u", 22, kHost},
      {"bracketed bad ipv6", "[::1::2]", "u", 22, kHost},
      {"brackets twice", "[[::1]]", "u", 22, kHost},
      {"opening bracket only", "[::1", "u", 22, kHost},
      {"closing bracket only", "::1]", "u", 22, kHost},
      {"empty brackets", "[]", "u", 22, kHost},
      {"underscore in host", "my_host", "u", 22, kHost},
      {"slash in host", "host/x", "u", 22, kHost},
      {"blank inside host", "my host", "u", 22, kHost},
      {"non-ascii host", "bücher.de", "u", 22, kHost},
      {"fullwidth digit", "１.2.3.4", "u", 22, kHost},
      {"empty host", "", "u", 22, kHost},
      {"host of blanks only", " \u3000 ", "u", 22, kHost},
      {"254 characters", host254, "u", 22, kHost},
      {"host with port", "host:22", "u", 22, ""},
      {"user of 33", "h", std::string(33, 'u'), 22, kUser},
      {"user with at sign", "h", "user@host", 22, kUser},
      {"empty user", "h", "", 22, kUser},
      {"user with blank inside", "h", "a b", 22, kUser},
      {"port 0", "h", "u", 0, kPort},
      {"host and user bad: host first", "bad host", "bad user", 0, kHost},
      {"user and port bad: user first", "h", "bad user", 0, kUser},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A case with an error must fail with exactly that text; an accepted one has its trimmed
    // values compared only where the case gives them.
    auto checked = check_connect_target(c.host, c.username, c.port);
    if (c.error.empty()) {
      ASSERT_TRUE(checked) << checked.error();
      if (!c.host_after.empty()) {
        EXPECT_EQ(checked.value().host, c.host_after);
      }
      if (!c.user_after.empty()) {
        EXPECT_EQ(checked.value().username, c.user_after);
      }
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// Plays the saved-password store: the reader captures this store, so the store must outlive it.
// Each read is counted, records the credential id asked for and moves `next` out, so only the
// first read is sure to see what the test put there.
struct SavedStore {
  int reads = 0;
  std::string last_id;
  SavedPasswordRead next;
  SavedPasswordReader reader() {
    return [this](std::string_view id) {
      ++reads;
      last_id = std::string(id);
      return std::move(next);
    };
  }
};

// A typed password is used verbatim, blanks included, and the store is not read even though a
// credential id is given.
TEST(PasswordChoice, TypedPasswordWinsAndIsTakenAsTyped) {
  SavedStore store;
  store.next.password.emplace("saved");
  auto chosen = choose_password(Secret("  typed  "), std::string("server-1"), store.reader());
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen.value().view(), "  typed  ");
  EXPECT_EQ(store.reads, 0);
}

// An empty password with no credential id answers kPasswordMissing and never reads the store.
TEST(PasswordChoice, EmptyWithoutCredentialAsksForOne) {
  SavedStore store;
  auto chosen = choose_password(Secret(""), std::nullopt, store.reader());
  ASSERT_FALSE(chosen);
  EXPECT_EQ(chosen.error(), test::texts::kPasswordMissing);
  EXPECT_EQ(store.reads, 0);
}

// Three store results for an empty typed password and credential "srv-9": a saved password is
// used, with the id passed through as given; neither password nor error answers kNoSavedPassword;
// a store error's own text is passed through unchanged.
TEST(PasswordChoice, SavedPasswordOutcomes) {
  {
    SavedStore store;
    store.next.password.emplace("from-store");
    auto chosen = choose_password(Secret(""), std::string("srv-9"), store.reader());
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen.value().view(), "from-store");
    EXPECT_EQ(store.last_id, "srv-9");
  }
  {
    SavedStore store;
    auto chosen = choose_password(Secret(""), std::string("srv-9"), store.reader());
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), test::texts::kNoSavedPassword);
  }
  {
    SavedStore store;
    store.next.error = fail("the store's own text");
    auto chosen = choose_password(Secret(""), std::string("srv-9"), store.reader());
    ASSERT_FALSE(chosen);
    EXPECT_EQ(chosen.error(), "the store's own text");
  }
}

// The page's `auth` and `keyFile`: an old page sends neither and logs in with
// its password; the names are taken exactly.
TEST(LoginChoice, MethodsAndTheirKeyFile) {
  using Text = std::optional<std::string>;
  // key_file_after defaults to empty, so the password and agent cases also check that a sent key
  // file is dropped.
  struct Case {
    const char* what;
    Text auth;
    Text key_file;
    std::optional<LoginMethod> method;  // nothing: refused with `error`
    std::string key_file_after = {};
    std::string_view error = {};
  };
  // Method names match exactly: "Key" and "agent " are refused. A key path is kept as sent, blanks
  // and non-ASCII characters included, and a key login needs one that is present and non-empty.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt, LoginMethod::kPassword},
      {"absent, a key file is ignored", std::nullopt, "/k", LoginMethod::kPassword},
      {"password", "password", "/k", LoginMethod::kPassword},
      {"key", "key", "/home/u/.ssh/id_ed25519", LoginMethod::kKey, "/home/u/.ssh/id_ed25519"},
      {"key, the path as sent", "key", " C:\\钥匙\\id ", LoginMethod::kKey, " C:\\钥匙\\id "},
      {"key without a file", "key", std::nullopt, std::nullopt, "", test::texts::kKeyFileMissing},
      {"key with an empty file", "key", "", std::nullopt, "", test::texts::kKeyFileMissing},
      {"agent", "agent", "/k", LoginMethod::kAgent},
      {"empty", "", std::nullopt, std::nullopt, "", test::texts::kUnsupportedLoginMethod},
      {"another case", "Key", "/k", std::nullopt, "", test::texts::kUnsupportedLoginMethod},
      {"with a blank", "agent ", std::nullopt, std::nullopt, "",
       test::texts::kUnsupportedLoginMethod},
      {"another method", "publickey", "/k", std::nullopt, "", test::texts::kUnsupportedLoginMethod},
      {"keyboard-interactive", "keyboard-interactive", std::nullopt, std::nullopt, "",
       test::texts::kUnsupportedLoginMethod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto checked = check_login_choice(c.auth, c.key_file);
    if (c.method) {
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked.value().method, *c.method);
      EXPECT_EQ(checked.value().key_file, c.key_file_after);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

// A key's passphrase may be empty, so nothing saved is no error there; an agent
// login never reads the store.
TEST(LoginChoice, SecretsOfEachMethod) {
  // expected is the chosen secret or "error: " plus the error text; reads is how many times the
  // choice must read the store.
  struct Case {
    const char* what;
    LoginMethod method;
    std::string typed;
    std::optional<std::string> credential_id;
    std::optional<std::string> saved;  // what the store holds
    bool store_fails = false;
    std::string expected;  // the secret, or "error: ..." text
    int reads;
  };
  const std::string id = "srv-1";
  // For a key, an empty typed passphrase falls back to the store, and nothing saved or no
  // credential gives an empty passphrase, not an error; only a store failure is one. An agent
  // login gives an empty secret and reads nothing, even when text was typed.
  const Case cases[] = {
      {"key, typed", LoginMethod::kKey, "typed", id, "saved", false, "typed", 0},
      {"key, saved", LoginMethod::kKey, "", id, "saved", false, "saved", 1},
      {"key, nothing saved", LoginMethod::kKey, "", id, std::nullopt, false, "", 1},
      {"key, no credential", LoginMethod::kKey, "", std::nullopt, "saved", false, "", 0},
      {"key, the store fails", LoginMethod::kKey, "", id, std::nullopt, true,
       "error: the store's own text", 1},
      {"agent, typed", LoginMethod::kAgent, "typed", id, "saved", false, "", 0},
      {"agent, saved", LoginMethod::kAgent, "", id, "saved", false, "", 0},
      {"password, nothing saved", LoginMethod::kPassword, "", id, std::nullopt, false,
       std::string("error: ") + test::texts::kNoSavedPassword, 1},
      {"password, none at all", LoginMethod::kPassword, "", std::nullopt, std::nullopt, false,
       std::string("error: ") + test::texts::kPasswordMissing, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SavedStore store;
    if (c.saved) store.next.password.emplace(*c.saved);
    if (c.store_fails) store.next.error = fail("the store's own text");
    auto chosen = choose_login_secret(c.method, Secret(std::string(c.typed)), c.credential_id,
                                      store.reader());
    // Success and failure are folded into one string so each case compares against a single
    // expectation.
    EXPECT_EQ(chosen ? std::string(chosen.value().view()) : "error: " + chosen.error(), c.expected);
    EXPECT_EQ(store.reads, c.reads);
  }
}

}  // namespace
}  // namespace qel::ssh
