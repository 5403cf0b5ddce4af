// The server's pre-login banner as the terminal receives it.
#include "ssh/login_banner.hpp"

#include <gtest/gtest.h>

namespace qel::ssh {
namespace {

TEST(LoginBannerLineEnds, BareLineFeedsGetACarriageReturnAndNothingElseChanges) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"", ""},
      {"no line end", "no line end"},
      {"one\ntwo\n", "one\r\ntwo\r\n"},
      {"\n\n", "\r\n\r\n"},
      {"already\r\nright\r\n", "already\r\nright\r\n"},
      {"mixed\r\nand\nbare", "mixed\r\nand\r\nbare"},
      {"lone\rreturn\r", "lone\rreturn\r"},
      {"\r\r\n", "\r\r\n"},
      // Not UTF-8, and a UTF-8 character cut short: bytes pass as they are.
      {"\xff\xfe\n\xe4\xb8\n\xe4\xb8\xad", "\xff\xfe\r\n\xe4\xb8\r\n\xe4\xb8\xad"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(with_terminal_line_ends(c.text), c.shown);
  }
}

}  // namespace
}  // namespace qel::ssh
