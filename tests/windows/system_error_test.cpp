#include "common/os/system_error.hpp"

#include <gtest/gtest.h>
#include <windows.h>
#include <winsock2.h>

#include <string>

namespace qel::os {
namespace {

// The message comes from the system's table in the user's language, so only
// its shape is fixed: some text, no trailing line break, then the code.
TEST(SystemErrorText, SystemMessageThenOsErrorNumber) {
  for (const int code :
       {int{ERROR_FILE_NOT_FOUND}, int{ERROR_ACCESS_DENIED}, int{WSAECONNREFUSED}}) {
    const std::string text = system_error_text(code);
    const std::string tail = " (os error " + std::to_string(code) + ")";
    ASSERT_GT(text.size(), tail.size()) << text;
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const char before = text[text.size() - tail.size() - 1];
    EXPECT_NE(before, '\n') << text;
    EXPECT_NE(before, '\r') << text;
    EXPECT_NE(before, ' ') << text;
  }
}

TEST(SystemErrorText, CodeWithoutMessageStillNamesTheCode) {
  EXPECT_EQ(system_error_text(0x0DEDBEEF), "Unknown error (os error 233684719)");
}

}  // namespace
}  // namespace qel::os
