// Which keyboard-interactive rounds get the password. Servers with several
// prompts in one round, or with a name for the round, are not at hand here
// (OpenSSH asks one PAM question per round and names none), so the rule is
// checked as a table; login_integration_test.cpp asks real sshd's questions.
#include "ssh/password_login.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qel::ssh {
namespace {

// From the table, answer_for_round gives kPassword only to a round with exactly one hidden prompt,
// when the password was not asked for before, and when the password is named. It can be named in
// that prompt, in the instruction or in the round's name. A round with no prompts gets kNothing,
// and every other round gets kRefuse.
TEST(KeyboardInteractiveRounds, OnlyAFirstSingleHiddenPromptForThePasswordGetsIt) {
  struct Case {
    const char* what;
    std::string_view name;
    std::string_view instruction;
    // A second value of true in a RoundPrompt marks it as echoed, and such a prompt is refused
    // even when it reads "Password: ".
    std::vector<RoundPrompt> prompts;
    // True once the password was given in an earlier round, so a later hidden "New password: " is
    // refused rather than answered with the old one.
    bool asked_before;
    RoundAnswer expected;
  };
  // The word is found in any case and in Chinese ("密码", "口令"), but "Pass word" and "Passwort" do
  // not match. Two prompts are refused even when both read "Password: ", as are five.
  const Case cases[] = {
      {"the usual prompt", "", "", {{"Password: "}}, false, RoundAnswer::kPassword},
      {"another case", "", "", {{"PASSWORD:"}}, false, RoundAnswer::kPassword},
      {"mixed case, a user's",
       "",
       "",
       {{"alice@example's PassWord: "}},
       false,
       RoundAnswer::kPassword},
      {"a key's passphrase", "", "", {{"Passphrase for key: "}}, false, RoundAnswer::kPassword},
      {"密码", "", "", {{"密码："}}, false, RoundAnswer::kPassword},
      {"口令", "", "", {{"请输入口令: "}}, false, RoundAnswer::kPassword},
      {"named by the instruction",
       "",
       "Enter your password below.",
       {{"> "}},
       false,
       RoundAnswer::kPassword},
      {"named by the name", "Password Authentication", "", {{": "}}, false, RoundAnswer::kPassword},
      {"a one-time code", "", "", {{"Verification code: "}}, false, RoundAnswer::kRefuse},
      {"a one-time code after a notice",
       "",
       "Authorised use only",
       {{"Verification code: "}},
       false,
       RoundAnswer::kRefuse},
      {"a token", "", "", {{"Enter PASSCODE: "}}, false, RoundAnswer::kRefuse},
      {"a word that only looks alike", "", "", {{"Pass word: "}}, false, RoundAnswer::kRefuse},
      {"another language's word", "", "", {{"Passwort: "}}, false, RoundAnswer::kRefuse},
      {"an empty prompt", "", "", {{""}}, false, RoundAnswer::kRefuse},
      {"a message without prompts", "", "Welcome", {}, false, RoundAnswer::kNothing},
      {"a message after the password", "", "", {}, true, RoundAnswer::kNothing},
      {"a second hidden question (a new password)",
       "",
       "",
       {{"New password: "}},
       true,
       RoundAnswer::kRefuse},
      {"an echoed question naming the password",
       "",
       "",
       {{"Password: ", true}},
       false,
       RoundAnswer::kRefuse},
      {"two prompts", "", "", {{"Password: "}, {"Password: "}}, false, RoundAnswer::kRefuse},
      {"many prompts",
       "",
       "",
       {{"Password: "}, {"a"}, {"b"}, {"c"}, {"d"}},
       false,
       RoundAnswer::kRefuse},
  };
  // Each case's description is traced, so a failing row can be told apart from the others.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_for_round(c.name, c.instruction, c.prompts, c.asked_before), c.expected);
  }
}

}  // namespace
}  // namespace qel::ssh
