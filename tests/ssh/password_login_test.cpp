// Which keyboard-interactive rounds get the password. Servers with several
// prompts in one round are not at hand here (OpenSSH asks one PAM question per
// round), so the rule is checked as a table.
#include "ssh/password_login.hpp"

#include <gtest/gtest.h>

namespace qel::ssh {
namespace {

TEST(KeyboardInteractiveRounds, OnlyTheFirstSingleHiddenPromptGetsThePassword) {
  struct Case {
    const char* name;
    int prompts;
    bool first_echoed;
    bool asked_before;
    RoundAnswer expected;
  };
  const Case cases[] = {
      {"the password prompt", 1, false, false, RoundAnswer::kPassword},
      {"a message without prompts", 0, false, false, RoundAnswer::kNothing},
      {"a message after the password", 0, false, true, RoundAnswer::kNothing},
      {"a second hidden question (code, new password)", 1, false, true, RoundAnswer::kRefuse},
      {"an echoed question", 1, true, false, RoundAnswer::kRefuse},
      {"two prompts", 2, false, false, RoundAnswer::kRefuse},
      {"many prompts", 5, false, false, RoundAnswer::kRefuse},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer_for_round(c.prompts, c.first_echoed, c.asked_before), c.expected);
  }
}

}  // namespace
}  // namespace qel::ssh
