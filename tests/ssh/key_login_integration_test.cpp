// Key and agent logins through qel-bridge against real servers: OpenSSH with
// keys that ssh-keygen makes for the test, ssh-agent started by the test, and
// tinysshd, which takes nothing but ed25519 keys.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "bridge_session.hpp"
#include "key_peers.hpp"
#include "process_memory.hpp"

namespace qel::test {
namespace {

const std::string kUnreadable = texts::kKeyFileUnreadable;
const std::string kUndecodable = texts::kKeyUndecodable;
const std::string kRefused = texts::kKeyRefused;
const std::string kNoAgent = texts::kNoAgent;
const std::string kAgentRefused = texts::kAgentKeysRefused;
const std::string kNoKeyLogin = texts::kPublicKeyNotOffered;

// A request for a key login.
json key_request(const ConnectArgs& base, const std::string& key_path,
                 const std::string& passphrase) {
  json args = base.to_json();
  args["auth"] = "key";
  args["keyFile"] = path_for_program(key_path);
  args["password"] = passphrase;
  return args;
}

json agent_request(const ConnectArgs& base) {
  json args = base.to_json();
  args["auth"] = "agent";
  return args;
}

std::string count_of(const std::string& text, const std::string& word) {
  std::size_t n = 0;
  for (std::size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return std::to_string(n);
}

class KeyLogin : public BridgeAgainstSshd {
 protected:
  // Connects, and on success checks that the shell runs and ends the session.
  std::string outcome(const json& args, BridgeProcess& bridge) {
    const json answer = bridge.call("connect_ssh", args, 40s);
    if (answer.contains("error")) return answer["error"].get<std::string>();
    if (!answer.contains("ok")) return "no answer: " + answer.dump();
    const std::string id = answer["ok"].get<std::string>();
    EXPECT_TRUE(session_call(bridge, "start_ssh_session", id).contains("ok"));
    EXPECT_TRUE(session_call(bridge, "send_ssh_input", id, {{"data", "echo KEY$((6*7))\r"}})
                    .contains("ok"));
    const bool ran = wait_output(bridge, id, "KEY42");
    session_call(bridge, "disconnect_ssh", id);
    return ran ? "shell" : "no shell output: " + output_of(bridge, id);
  }
  std::string outcome(const json& args) { return outcome(args, *bridge_); }

  KeyFolder keys_;
};

// Every kind of key file the engine must read, with and without a passphrase.
TEST_F(KeyLogin, EveryKindOfKeyFileLogsIn) {
  struct Case {
    const char* name;
    const char* type;
    const char* passphrase;
    bool pem;
  };
  const Case cases[] = {
      {"ed25519", "ed25519", "", false},
      {"ed25519 with a passphrase (bcrypt)", "ed25519", "Ein langes Passwort 口令", false},
      {"ecdsa", "ecdsa", "", false},
      {"ecdsa with a passphrase", "ecdsa", "ecdsa-pass", false},
      {"rsa with a passphrase", "rsa", "rsa pass", false},
      {"pem rsa", "rsa", "", true},
      {"pem rsa with a passphrase", "rsa", "pem-rsa-pass", true},
      {"pem ecdsa", "ecdsa", "", true},
      {"pem ecdsa with a passphrase", "ecdsa", "pem ecdsa pass", true},
  };
  std::string authorized;
  std::vector<KeyFolder::Key> made;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    made.push_back(
        keys_.make("key" + std::to_string(i), cases[i].type, cases[i].passphrase, cases[i].pem));
    authorized += made.back().public_line + "\n";
  }
  SshServer::authorize_key(*user_, authorized);
  const ConnectArgs base = args_for(*server_, *user_);
  int accepted = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(outcome(key_request(base, made[i].path, cases[i].passphrase)), "shell");
    // The server took it as a key, not as a password.
    EXPECT_EQ(count_of(server_->log(), "Accepted publickey for " + user_->name()),
              std::to_string(++accepted))
        << server_->log();
  }
  EXPECT_EQ(server_->log().find("Accepted password"), std::string::npos);
}

// The errors in the order of their checks; the host-key question before all.
TEST_F(KeyLogin, ErrorsComeInTheirOrderAfterTheHostKey) {
  const auto plain = keys_.make("plain", "ecdsa", "", true);
  const auto locked = keys_.make("locked", "rsa", "the right one", true);
  const auto locked_openssh = keys_.make("locked-openssh", "ecdsa", "the right one");
  const auto stranger = keys_.make("stranger", "ecdsa", "", true);
  SshServer::authorize_key(
      *user_, plain.public_line + "\n" + locked.public_line + "\n" + locked_openssh.public_line);
  const std::string not_a_key = keys_.path() + "/notes.txt";
  std::ofstream(not_a_key) << "-----BEGIN NOTHING-----\nhello\n";
  const std::string missing = keys_.path() + "/missing";
  const std::string empty = keys_.path() + "/empty";
  std::ofstream{empty};
  const bool windows = program_is_windows();

  SshServerOptions password_only;
  password_only.extra_config = {"PubkeyAuthentication no"};
  SshServer no_keys({user_->name()}, password_only);

  ConnectArgs base = args_for(*server_, *user_);
  ConnectArgs unasked = base;
  unasked.fingerprint = nullptr;
  ConnectArgs keyless = args_for(no_keys, *user_);
  struct Case {
    const char* name;
    json request;
    std::string expected;  // whole text, or a prefix when `prefix`
    bool prefix = false;
  };
  std::vector<Case> cases = {
      // Nothing is read before the host key is trusted: not even a missing file.
      {"no fingerprint yet", key_request(unasked, missing, ""), texts::kHostKeyConfirmRequired,
       true},
      {"a missing file", key_request(base, missing, ""),
       kUnreadable + (windows ? "" : "No such file or directory (os error 2)"), windows},
      {"a folder", key_request(base, keys_.path(), ""),
       kUnreadable + (windows ? "" : "Is a directory (os error 21)"), windows},
      {"a path through a file", key_request(base, plain.path + "/x", ""),
       kUnreadable + (windows ? "" : "Not a directory (os error 20)"), windows},
      {"not a key", key_request(base, not_a_key, ""), kUndecodable},
      {"an empty file", key_request(base, empty, ""), kUndecodable},
      {"a wrong passphrase (PEM)", key_request(base, locked.path, "the wrong one"), kUndecodable},
      {"no passphrase for a locked key", key_request(base, locked.path, ""), kUndecodable},
      {"a passphrase with a NUL",
       key_request(base, locked.path, std::string("the right one\0x", 15)), kUndecodable},
      {"a key the server does not know", key_request(base, stranger.path, ""), kRefused},
      // The file and the passphrase are checked before the server's answer.
      {"a missing file, server without keys", key_request(keyless, missing, ""), kUnreadable, true},
      {"a wrong passphrase, server without keys", key_request(keyless, locked.path, "nope"),
       kUndecodable},
      {"a good key, server without keys", key_request(keyless, plain.path, ""), kNoKeyLogin},
      // An unencrypted key ignores a passphrase given anyway.
      {"a passphrase for a plain key", key_request(base, plain.path, "ignored"), "shell"},
      {"the right passphrase", key_request(base, locked.path, "the right one"), "shell"},
      {"a wrong passphrase (OpenSSH, bcrypt)",
       key_request(base, locked_openssh.path, "the wrong one"), kUndecodable},
      {"OpenSSH, right passphrase", key_request(base, locked_openssh.path, "the right one"),
       "shell"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string got = outcome(c.request);
    if (c.prefix) {
      EXPECT_TRUE(got.starts_with(c.expected)) << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

// A file the program may not read. The test runs as root, who reads every file
// whatever its mode; the bridge is started without the two capabilities that
// let root pass over file modes, as an ordinary user's program would run.
TEST_F(KeyLogin, AFileWithoutReadPermissionGivesTheSystemsReason) {
  if (program_is_windows()) GTEST_SKIP() << "file modes are a Linux matter";
  const auto key = keys_.make("forbidden", "ed25519");
  SshServer::authorize_key(*user_, key.public_line);
  ASSERT_EQ(::chmod(key.path.c_str(), 0), 0);
  const std::string wrapper = keys_.path() + "/bridge-without-dac.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search "
                            "--bounding-set=-dac_override,-dac_read_search '"
                         << BridgeProcess::binary_path() << "' \"$@\"\n";
  ASSERT_EQ(::chmod(wrapper.c_str(), 0700), 0);
  const char* before = std::getenv("QEL_TEST_BRIDGE");
  const std::string saved = before != nullptr ? before : "";
  ::setenv("QEL_TEST_BRIDGE", wrapper.c_str(), 1);
  BridgeProcess limited;
  if (saved.empty()) {
    ::unsetenv("QEL_TEST_BRIDGE");
  } else {
    ::setenv("QEL_TEST_BRIDGE", saved.c_str(), 1);
  }
  const ConnectArgs base = args_for(*server_, *user_);
  EXPECT_EQ(outcome(key_request(base, key.path, ""), limited),
            kUnreadable + "Permission denied (os error 13)");
  // The same bridge reads it once the mode allows.
  ASSERT_EQ(::chmod(key.path.c_str(), 0600), 0);
  EXPECT_EQ(outcome(key_request(base, key.path, ""), limited), "shell");
}

// The passphrase and the key file's contents are not left in the host's memory,
// its command line or its environment once the login is answered.
TEST_F(KeyLogin, NothingOfTheKeyOrItsPassphraseStaysInTheHost) {
  if (program_is_windows()) GTEST_SKIP() << "reads a Linux process's memory";
  const std::string passphrase = "Kp-9f3e1c77-passphrase";
  const auto key = keys_.make("secret", "ed25519", passphrase + "-openssh");
  const auto pem = keys_.make("secret-pem", "rsa", passphrase + "-pem", true);
  SshServer::authorize_key(*user_, key.public_line + "\n" + pem.public_line);
  const ConnectArgs base = args_for(*server_, *user_);
  // Base64 lines from the middle of each file: the encrypted private part.
  auto line_of = [](const std::string& path) {
    std::ifstream in(path);
    std::string line;
    for (int full = 0; full < 3 && std::getline(in, line);)
      if (line.size() >= 60) ++full;
    return line;
  };
  const std::vector<std::pair<std::string, std::string>> needles = {
      {"the OpenSSH key's passphrase", passphrase + "-openssh"},
      {"the PEM key's passphrase", passphrase + "-pem"},
      {"a wrong passphrase", passphrase + "-wrong"},
      {"a line of the OpenSSH key", line_of(key.path)},
      {"a line of the PEM key", line_of(pem.path)}};
  ASSERT_GE(needles[3].second.size(), 60u);
  ASSERT_GE(needles[4].second.size(), 60u);

  const json first =
      bridge_->call("connect_ssh", key_request(base, key.path, passphrase + "-openssh"), 40s);
  ASSERT_TRUE(first.contains("ok")) << first.dump();
  const json second =
      bridge_->call("connect_ssh", key_request(base, pem.path, passphrase + "-pem"), 40s);
  ASSERT_TRUE(second.contains("ok")) << second.dump();
  // A wrong passphrase goes through the same buffers and is refused.
  const json wrong =
      bridge_->call("connect_ssh", key_request(base, key.path, passphrase + "-wrong"), 40s);
  EXPECT_EQ(error_of(wrong), kUndecodable);
  ASSERT_EQ(bridge_->call("disconnect_ssh", {{"sessionId", "other"}})["ok"], nullptr);

  const std::string proc = "/proc/" + std::to_string(bridge_->pid());
  auto file_text = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
  };
  const std::string cmdline = file_text(proc + "/cmdline");
  const std::string environment = file_text(proc + "/environ");
  ASSERT_FALSE(cmdline.empty());
  for (const auto& [what, needle] : needles) {
    SCOPED_TRACE(what);
    const MemoryScan scan = find_in_process_memory(bridge_->pid(), needle);
    ASSERT_TRUE(scan.readable);
    EXPECT_TRUE(scan.hits.empty()) << "held at " << ::testing::PrintToString(scan.hits);
    EXPECT_EQ(cmdline.find(needle), std::string::npos);
    EXPECT_EQ(environment.find(needle), std::string::npos);
    EXPECT_EQ(server_->log().find(needle), std::string::npos);
  }
  bridge_->close_input();
  EXPECT_EQ(bridge_->wait_exit(), 0);
}

// An agent started by the test: asked only after the host key is trusted, and
// only for what the login needs; the password and a credential id are ignored.
TEST_F(KeyLogin, AgentLogins) {
  if (program_is_windows()) GTEST_SKIP() << "the agent on Windows is a named pipe";
  const auto known = keys_.make("known", "ed25519");
  const auto stranger = keys_.make("stranger", "ecdsa");
  SshServer::authorize_key(*user_, known.public_line);
  SshAgent with_known;
  with_known.add(stranger.path);  // offered first, refused, then the known one
  with_known.add(known.path);
  SshAgent only_strangers;
  only_strangers.add(stranger.path);
  SshAgent empty;

  const ConnectArgs base = args_for(*server_, *user_);
  ConnectArgs unasked = base;
  unasked.fingerprint = nullptr;
  // No keyring runs for these bridges: a read of the saved password would fail.
  ConnectArgs with_credential = base;
  with_credential.password = "";
  with_credential.credential_id = "0f8fad5b-d9cb-469f-a165-70867728950e";

  struct Case {
    const char* name;
    std::vector<std::string> env;
    json request;
    std::string expected;
  };
  const std::string requests = "process_request_identities";
  const std::string before = count_of(with_known.log(), requests);
  {
    BridgeProcess bridge({"SSH_AUTH_SOCK=" + with_known.socket()});
    const std::string got = outcome(agent_request(unasked), bridge);
    EXPECT_TRUE(got.starts_with(texts::kHostKeyConfirmRequired)) << got;
    EXPECT_EQ(count_of(with_known.log(), requests), before) << "asked before the host key";
  }
  const std::vector<Case> cases = {
      {"an agent with the key",
       {"SSH_AUTH_SOCK=" + with_known.socket()},
       agent_request(base),
       "shell"},
      {"a password and a credential are ignored",
       {"SSH_AUTH_SOCK=" + with_known.socket()},
       agent_request(with_credential),
       "shell"},
      {"an agent with unknown keys only",
       {"SSH_AUTH_SOCK=" + only_strangers.socket()},
       agent_request(base),
       kAgentRefused},
      {"an agent without keys",
       {"SSH_AUTH_SOCK=" + empty.socket()},
       agent_request(base),
       kAgentRefused},
      {"SSH_AUTH_SOCK names nothing",
       {"SSH_AUTH_SOCK=" + keys_.path() + "/no-agent"},
       agent_request(base),
       kNoAgent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BridgeProcess bridge(c.env);
    EXPECT_EQ(outcome(c.request, bridge), c.expected);
  }
  // No agent variable at all.
  const char* outer = std::getenv("SSH_AUTH_SOCK");
  const std::string kept = outer != nullptr ? outer : "";
  ::unsetenv("SSH_AUTH_SOCK");
  {
    BridgeProcess bridge;
    EXPECT_EQ(outcome(agent_request(base), bridge), kNoAgent);
  }
  if (outer != nullptr) ::setenv("SSH_AUTH_SOCK", kept.c_str(), 1);
  // The agent signed; nothing asked it to forward itself to the server.
  EXPECT_NE(server_->log().find("Accepted publickey for " + user_->name()), std::string::npos);
  const std::string log = server_->log();
  ASSERT_NE(log.find("pty-req"), std::string::npos) << "the log names channel requests";
  EXPECT_EQ(log.find("auth-agent-req"), std::string::npos) << log;
}

// tinysshd takes ed25519 keys only: a key file and an agent log in, a password
// and an unknown key do not.
TEST_F(KeyLogin, TinysshdTakesOnlyKeys) {
  if (program_is_windows()) GTEST_SKIP() << "an ed25519 host key only";
  const auto known = keys_.make("known", "ed25519");
  const auto stranger = keys_.make("stranger", "ed25519");
  SshServer::authorize_key(*user_, known.public_line);
  TinysshServer tinyssh;
  ConnectArgs base = args_for(*server_, *user_);
  base.port = tinyssh.port();
  base.fingerprint = tinyssh.fingerprint();
  ASSERT_EQ(base.fingerprint.get<std::string>().size(), 50u);

  EXPECT_EQ(outcome(key_request(base, known.path, "")), "shell") << tinyssh.log();
  EXPECT_EQ(outcome(key_request(base, stranger.path, "")), kRefused);
  SshAgent agent;
  agent.add(known.path);
  BridgeProcess bridge({"SSH_AUTH_SOCK=" + agent.socket()});
  EXPECT_EQ(outcome(agent_request(base), bridge), "shell");
  EXPECT_EQ(outcome(base.to_json()), texts::kLoginFailed);
}

}  // namespace
}  // namespace qel::test
