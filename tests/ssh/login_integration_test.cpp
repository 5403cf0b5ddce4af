// The login step through qel-bridge against OpenSSH servers that take the
// password only through keyboard-interactive (PAM): the one password prompt is
// answered, every other question is refused in words, and a question that does
// not ask for the password never gets it.
#include <gtest/gtest.h>
#include <shadow.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "bridge_session.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

const std::string kLoginText = texts::kLoginFailed;
const std::string kExtraText = texts::kExtraVerification;

// The account's password hash as /etc/shadow holds it.
std::string shadow_hash(const TestUser& user) {
  const spwd* entry = ::getspnam(user.name().c_str());
  return entry != nullptr && entry->sp_pwdp != nullptr ? entry->sp_pwdp : "";
}

class SshKeyboardInteractiveLogin : public BridgeAgainstSshd {
 protected:
  std::unique_ptr<SshServer> keyboard_server(std::vector<std::string> pam_stack = {}) {
    SshServerOptions options;
    options.keyboard_interactive_only = true;
    options.pam_stack = std::move(pam_stack);
    return std::make_unique<SshServer>(std::vector<std::string>{user_->name()}, options);
  }

  // Logs in, starts the shell and has it compute something.
  void expect_shell(const SshServer& server) {
    const std::string id = open_session(*bridge_, args_for(server, *user_));
    ASSERT_NE(id, "") << server.log();
    ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
    ASSERT_TRUE(wait_status(*bridge_, id, "connected"));
    EXPECT_TRUE(session_call(*bridge_, "send_ssh_input", id, {{"data", "echo KBD$((6*7))\r"}})
                    .contains("ok"));
    EXPECT_TRUE(wait_output(*bridge_, id, "KBD42")) << output_of(*bridge_, id);
  }
};

TEST_F(SshKeyboardInteractiveLogin, ThePasswordAnswersThePromptAndAWrongOneIsTheLoginText) {
  auto server = keyboard_server();
  ConnectArgs wrong = args_for(*server, *user_);
  wrong.password = user_->password() + "x";
  EXPECT_EQ(error_of(connect(*bridge_, wrong)), kLoginText);

  expect_shell(*server);
  const std::string log = server->log();
  EXPECT_NE(log.find("Accepted keyboard-interactive/pam for " + user_->name()), std::string::npos)
      << log;
  // The server never offered the password method, so it was never tried.
  EXPECT_EQ(log.find("method password"), std::string::npos) << log;
}

// A server that offers both keeps getting the password method.
TEST_F(SshKeyboardInteractiveLogin, AServerThatOffersBothGetsThePasswordMethod) {
  SshServerOptions options;
  options.keyboard_interactive_only = true;
  options.extra_config = {"PasswordAuthentication yes"};  // the first value counts
  SshServer both({user_->name()}, options);
  expect_shell(both);
  const std::string log = both.log();
  EXPECT_NE(log.find("Accepted password for " + user_->name()), std::string::npos) << log;
  EXPECT_EQ(log.find("keyboard-interactive/pam"), std::string::npos) << log;
}

// After the password, PAM asks for a new one: that question is refused, so the
// old password never becomes the answer to "New password".
TEST_F(SshKeyboardInteractiveLogin, AnExpiredPasswordIsNotAnsweredAgain) {
  ASSERT_EQ(run_command({"chage", "-d", "0", user_->name()}).status, 0);
  const std::string hash = shadow_hash(*user_);
  ASSERT_NE(hash, "");
  auto server = keyboard_server();
  EXPECT_EQ(error_of(connect(*bridge_, args_for(*server, *user_))), kExtraText) << server->log();
  EXPECT_EQ(shadow_hash(*user_), hash);
}

// PAM stacks of the test's own, as servers meet them in the wild.
TEST_F(SshKeyboardInteractiveLogin, OtherQuestionsAreRefusedInWords) {
  const std::vector<std::string> rest = {"account required pam_unix.so",
                                         "session required pam_permit.so",
                                         "password required pam_deny.so"};
  struct Case {
    std::string name;
    std::vector<std::string> auth;
    std::string expected;  // "" : logs in
  };
  const std::vector<Case> cases = {
      // A notice before the prompt travels in the same round.
      {"notice, then the password",
       {"auth optional pam_echo.so Authorised use only", "auth required pam_unix.so"},
       ""},
      // A second question after the password, as a one-time code module asks.
      {"password, then a second secret",
       {"auth required pam_unix.so", "auth required pam_stress.so"},
       kExtraText},
      // Another hidden question comes first (pam_ftp asks for an e-mail address):
      // it cannot be told from a password prompt and gets the password, so the
      // real password prompt is the second question. (No module here asks with
      // echo on; that rule is checked in the unit table.)
      {"another question before the password",
       {"auth required pam_ftp.so users=" + user_->name(), "auth required pam_unix.so"},
       kExtraText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> stack = c.auth;
    stack.insert(stack.end(), rest.begin(), rest.end());
    auto server = keyboard_server(stack);
    if (c.expected.empty()) {
      expect_shell(*server);
    } else {
      EXPECT_EQ(error_of(connect(*bridge_, args_for(*server, *user_))), c.expected)
          << server->log();
    }
  }
}

// The first question is one of the test's own (pam_question_module.c), which
// writes down the answer it got and, like a password module, hands it on to
// pam_unix (use_first_pass). Only a question for the password may get it; any
// other is answered empty and the login ends in words. The module always
// writes what came, so an empty record shows the question was asked and
// answered without the password.
TEST_F(SshKeyboardInteractiveLogin, OnlyAQuestionForThePasswordGetsIt) {
  struct Case {
    std::string name;
    std::string question;  // the module's arguments: the prompt, and "echo"
    std::string expected;  // "" : logs in
  };
  const std::vector<Case> cases = {
      {"a hidden one-time code", "[prompt=Verification code:]", kExtraText},
      {"an echoed one-time code", "[prompt=Verification code:] echo", kExtraText},
      {"a hidden token in capitals", "[prompt=Enter PASSCODE:]", kExtraText},
      {"the usual password prompt", "[prompt=Password:]", ""},
      {"a password prompt in Chinese", "[prompt=请输入密码：]", ""},
      {"口令", "[prompt=口令：]", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char folder[] = "/tmp/qel-pam-answer-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const std::string record = std::string(folder) + "/answer";
    {
      auto server = keyboard_server(
          {"auth requisite " QEL_TEST_PAM_QUESTION " " + c.question + " authtok record=" + record,
           "auth required pam_unix.so use_first_pass", "account required pam_unix.so",
           "session required pam_permit.so", "password required pam_deny.so"});
      if (c.expected.empty()) {
        expect_shell(*server);
      } else {
        EXPECT_EQ(error_of(connect(*bridge_, args_for(*server, *user_))), c.expected)
            << server->log();
      }
    }
    std::ifstream in(record, std::ios::binary);
    const bool answered = in.good();
    std::stringstream got;
    got << in.rdbuf();
    run_command({"rm", "-rf", folder});
    ASSERT_TRUE(answered) << "the question was never answered";
    // Compared, never printed.
    if (c.expected.empty()) {
      EXPECT_TRUE(got.str() == user_->password()) << "the answer was not the password";
    } else {
      EXPECT_TRUE(got.str().empty())
          << "the question got an answer of " << got.str().size() << " bytes"
          << (got.str() == user_->password() ? ": the password" : "");
    }
  }
}

}  // namespace
}  // namespace qel::test
