// Which WebView2 runtime the Windows window accepts, read from the name of the
// runtime's install folder, and the notices that tell the user what to get.
#include "hosts/window/runtime_version.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace qel::window {

// For readable failures.
void PrintTo(const RuntimeVersion& version, std::ostream* out) {
  *out << version.text();
}

namespace {

RuntimeVersion v(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return RuntimeVersion{{a, b, c, d}};
}

TEST(RuntimeVersion, IsReadFromTheFolderNameAndNothingElse) {
  struct Case {
    std::string_view folder;
    std::optional<RuntimeVersion> expected;
  };
  const Case cases[] = {
      {R"(C:\Program Files (x86)\Microsoft\EdgeWebView\Application\130.0.2849.39)",
       v(130, 0, 2849, 39)},
      {R"(C:\Users\a\AppData\Local\Microsoft\EdgeWebView\Application\90.0.818.66\)",
       v(90, 0, 818, 66)},
      {R"(C:\x\Application\100.0.1185.0\\)", v(100, 0, 1185, 0)},
      {"C:/x/Application/65535.0.65535.65535", v(65535, 0, 65535, 65535)},
      {"0.0.0.0", v(0, 0, 0, 0)},
      // The version must be the last component, whole.
      {R"(C:\x\130.0.2849.39\Application)", std::nullopt},
      {R"(C:\x\Application)", std::nullopt},
      {"", std::nullopt},
      {"\\", std::nullopt},
      // Missing or extra parts, empty parts.
      {R"(C:\x\130.0.2849)", std::nullopt},
      {R"(C:\x\130.0.2849.39.1)", std::nullopt},
      {R"(C:\x\130..2849.39)", std::nullopt},
      {R"(C:\x\130.0.2849.)", std::nullopt},
      {R"(C:\x\.130.0.2849.39)", std::nullopt},
      // Numbers too large for a version part, or too long to be one.
      {R"(C:\x\130.0.65536.39)", std::nullopt},
      {R"(C:\x\130.0.4294967297.39)", std::nullopt},
      {R"(C:\x\130.0.99999999999999999999.39)", std::nullopt},
      {R"(C:\x\130.0.000002849.39)", std::nullopt},
      // Anything that is not plain decimal.
      {R"(C:\x\130.0.02849.39)", std::nullopt},
      {R"(C:\x\130.0.+2849.39)", std::nullopt},
      {R"(C:\x\130.0.-2849.39)", std::nullopt},
      {R"(C:\x\130.0.2849.39 )", std::nullopt},
      {R"(C:\x\ 130.0.2849.39)", std::nullopt},
      {R"(C:\x\130.0.0x2849.39)", std::nullopt},
      {R"(C:\x\130.0.2849.39a)", std::nullopt},
      {R"(C:\x\130.0.2849,39)", std::nullopt},
      {std::string_view("C:\\x\\130.0.2849.3\0", 18), std::nullopt},
      {"C:\\x\\130.0.２８４９.39", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_version_from_folder(c.folder), c.expected) << c.folder;
  }
}

TEST(RuntimeVersion, TheBuildNumberDecidesWhetherItIsRecentEnough) {
  EXPECT_EQ(kRequiredRuntimeVersion.build(), kRequiredRuntimeBuild);
  struct Case {
    RuntimeVersion version;
    bool enough;
  };
  const Case cases[] = {
      {v(130, 0, 2849, 39), true},
      {v(100, 0, 1185, 0), true},
      {v(100, 0, 1185, 29), true},
      {v(100, 0, 1184, 65535), false},
      {v(90, 0, 818, 66), false},
      // Only the build counts: a large major with an old build is still old.
      {v(65535, 65535, 1000, 65535), false},
      {v(0, 0, 1186, 0), true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_is_recent_enough(c.version), c.enough) << c.version.text();
  }
}

TEST(RuntimeNotices, SayWhatIsNeededAndWhereToGetIt) {
  EXPECT_EQ(kRuntimeDownloadUrl, "https://go.microsoft.com/fwlink/p/?LinkId=2124703");
  const RuntimeVersion found = v(90, 0, 818, 66);
  const std::string notices[] = {runtime_missing_notice(), runtime_too_old_notice(found),
                                 runtime_failed_notice("Access denied. (os error 5)")};
  for (const std::string& notice : notices) {
    EXPECT_NE(notice.find("Microsoft Edge WebView2 运行时"), std::string::npos) << notice;
    // The address on a line of its own, so that it can be copied whole.
    EXPECT_NE(notice.find("\n" + std::string(kRuntimeDownloadUrl) + "\n"), std::string::npos)
        << notice;
  }
  EXPECT_NE(notices[0].find("没有安装"), std::string::npos);
  EXPECT_NE(notices[1].find("90.0.818.66"), std::string::npos);
  EXPECT_NE(notices[1].find("100.0.1185.0"), std::string::npos);
  EXPECT_NE(notices[1].find("太旧"), std::string::npos);
  EXPECT_NE(notices[2].find("Access denied. (os error 5)"), std::string::npos);
  // Each tells a different story.
  EXPECT_NE(notices[0], notices[1]);
  EXPECT_EQ(runtime_too_old_notice(v(99, 0, 1150, 3)).find("90.0.818.66"), std::string::npos);
}

}  // namespace
}  // namespace qel::window
