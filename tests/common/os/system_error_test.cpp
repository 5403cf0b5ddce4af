/*
 * Checks that system_error_text gives the system message for an errno value, then its number.
 */
#include "common/os/system_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace qel::os {
namespace {

TEST(SystemErrorText, MessageThenOsErrorNumber) {
  EXPECT_EQ(system_error_text(ECONNREFUSED), "Connection refused (os error 111)");
  EXPECT_EQ(system_error_text(ENETUNREACH), "Network is unreachable (os error 101)");
}

}  // namespace
}  // namespace qel::os
