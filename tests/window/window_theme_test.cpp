// The window's colours around the page: the page's background, and the title bar's mode.
#include "hosts/window/window_theme.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>

namespace qel::window {
namespace {

TEST(WindowTheme, TheWindowsBackgroundIsThePages) {
  std::ifstream file(QEL_PAGE_STYLE_SHEET);
  ASSERT_TRUE(file) << QEL_PAGE_STYLE_SHEET;
  std::stringstream text;
  text << file.rdbuf();
  const std::string css = text.str();
  std::smatch found;
  // Captures the six hex digits of the sheet's page background, so "--page-bg: #1A2B3C;" yields
  // "1A2B3C"; a three-digit colour does not match and fails the test.
  ASSERT_TRUE(std::regex_search(css, found, std::regex("--page-bg:\\s*#([0-9a-fA-F]{6})\\s*;")));
  char ours[8];
  // Each channel becomes two lowercase hex digits; eight chars hold the six plus the terminator.
  std::snprintf(ours, sizeof ours, "%02x%02x%02x", kPageBackground.red, kPageBackground.green,
                kPageBackground.blue);
  std::string theirs = found[1].str();
  // Lowercased so that uppercase digits in the sheet still equal the snprintf output.
  for (char& c : theirs) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(ours, theirs);
}

TEST(WindowTheme, TheTitleBarIsDarkWhereTheUsersAppsAre) {
  // Only the value 0 gives a dark title bar; 1 and no value at all both give a light one.
  EXPECT_TRUE(title_bar_dark(0u));
  EXPECT_FALSE(title_bar_dark(1u));
  EXPECT_FALSE(title_bar_dark(std::nullopt));
}

}  // namespace
}  // namespace qel::window
