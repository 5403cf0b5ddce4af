// The window program's platform-neutral pieces: launch options, the embedded
// page, the icon, the page's dialogs, which addresses count as the program's
// own page, the narrowed font list, and the body that carries events to the page.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/window/app_icon.hpp"
#include "hosts/window/dialog_look.hpp"
#include "hosts/window/event_batch.hpp"
#include "hosts/window/gtk/page_files.hpp"
#include "hosts/window/gtk/page_scheme.hpp"
#include "hosts/window/launch_options.hpp"
#include "hosts/window/navigation_rule.hpp"
#include "hosts/window/page_fonts.hpp"

namespace qel::window {
namespace {

// Only an empty list or one exact "--automation" parses; a repeat, an extra argument, an attached
// value or an empty string is refused, and the error names the argument.
TEST(LaunchOptions, AcceptsOnlyOneAutomationSwitch) {
  struct Case {
    std::vector<const char*> args;
    bool ok;
    bool automation;
  };
  const Case cases[] = {
      {{}, true, false},
      {{"--automation"}, true, true},
      {{"--automation", "--automation"}, false, false},
      {{"--automation", "qel://localhost/x"}, false, false},
      {{"--display=:0"}, false, false},
      {{"--automation=1"}, false, false},
      {{""}, false, false},
  };
  for (const auto& c : cases) {
    auto parsed = parse_launch_options(c.args);
    // The last argument, or "(none)", tells the failing case apart.
    ASSERT_EQ(parsed.ok(), c.ok) << (c.args.empty() ? "(none)" : c.args.back());
    if (parsed) {
      EXPECT_EQ(parsed.value().automation, c.automation);
    }
  }
  auto refused = parse_launch_options(std::vector<const char*>{"--bogus"});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("--bogus"), std::string::npos);
}

// Each embedded file must inflate to exactly its recorded size, and compression may add less than
// 64 bytes over the plain size.
TEST(PageFiles, EveryFileDecompressesToItsRecordedSize) {
  ASSERT_FALSE(embedded_page_files().empty());
  for (const PageFile& file : embedded_page_files()) {
    auto plain = decompress_page_file(file);
    ASSERT_TRUE(plain) << file.path;
    EXPECT_EQ(plain.value().size(), file.size) << file.path;
    EXPECT_LT(file.compressed_size, file.size + 64) << file.path;
  }
}

// "/" and "/index.html" resolve to the same entry, and every asset the HTML names is embedded with
// its type; lookups are exact, with no relative path, directory or dot segment resolved.
TEST(PageFiles, EntryAndItsAssetsAreThereWithTheirTypes) {
  const PageFile* root = find_page_file("/");
  const PageFile* index = find_page_file("/index.html");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(root, index);
  EXPECT_EQ(index->content_type, "text/html; charset=utf-8");
  std::string html = decompress_page_file(*index).value();
  for (std::string asset : {"/assets/app.js", "/assets/app.css"}) {
    EXPECT_NE(html.find(asset), std::string::npos) << asset;
    ASSERT_NE(find_page_file(asset), nullptr) << asset;
  }
  EXPECT_EQ(find_page_file("/assets/app.js")->content_type, "text/javascript; charset=utf-8");
  EXPECT_EQ(find_page_file("/assets/app.css")->content_type, "text/css; charset=utf-8");
  for (const char* missing : {"", "/nope.html", "index.html", "/assets/", "/../index.html"})
    EXPECT_EQ(find_page_file(missing), nullptr) << missing;
}

// The halved bytes belong to a copy, leaving the real table untouched; decompress_page_file must
// report failure rather than return a short or wrong page.
TEST(PageFiles, DamagedDataIsAnErrorNotGarbage) {
  const PageFile* index = find_page_file("/index.html");
  ASSERT_NE(index, nullptr);
  std::vector<unsigned char> damaged(index->compressed, index->compressed + index->compressed_size);
  damaged.resize(damaged.size() / 2);
  PageFile copy = *index;
  copy.compressed = damaged.data();
  copy.compressed_size = damaged.size();
  EXPECT_FALSE(decompress_page_file(copy));
}

// Needs the exact lowercase scheme and host followed by a path: a missing path, any port, or a
// longer or other host is refused.
TEST(PageOrigin, OnlyTheEmbeddedOriginCounts) {
  for (const char* uri :
       {"qel://localhost/index.html", "qel://localhost/", "qel://localhost/x?y#z"})
    EXPECT_TRUE(is_page_origin(uri)) << uri;
  for (const char* uri : {"", "qel://localhost", "qel://localhost.evil/", "qel://other/index.html",
                          "http://localhost/index.html", "file:///etc/passwd", "about:blank",
                          "QEL://localhost/", "qel://localhost:80/"})
    EXPECT_FALSE(is_page_origin(uri)) << uri;
}

// The window shows the page and nothing else, not even another address of its
// own origin.
TEST(WindowNavigation, OnlyThePageItselfMayLoad) {
  struct Row {
    const char* uri;
    bool allowed;
  };
  const Row rows[] = {
      {"qel://localhost/index.html", true},
      {"qel://localhost/index.html#", true},
      {"qel://localhost/index.html#terminal", true},
      {"qel://localhost/", false},
      {"qel://localhost/missing", false},
      {"qel://localhost/missing.html", false},
      {"qel://localhost/assets/app.js", false},
      {"qel://localhost/__events", false},
      {"qel://localhost/index.html?reload=1", false},
      {"qel://localhost/index.html/", false},
      {"qel://localhost/index.htm", false},
      {"qel://localhost/index.html.bak", false},
      {"qel://localhost/./index.html", false},
      {"qel://localhost/index%2Ehtml", false},
      {"qel://localhost:1/index.html", false},
      {"qel://other/index.html", false},
      {"http://localhost/index.html", false},
      {"file:///etc/hostname", false},
      {"about:blank", false},
      {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(may_show_in_window(row.uri), row.allowed) << row.uri;
}

// The predicate is asked about each family of the page's list, and installed ones are kept in the
// list's order, so Inter comes before Microsoft YaHei; with none present only the generic family
// is left, and with all present the style is empty.
TEST(PageFonts, MissingFamiliesAreLeftOutInOrder) {
  struct Case {
    std::set<std::string_view> installed;
    std::string style;
  };
  const Case cases[] = {
      {{}, "body { font-family: sans-serif !important; }"},
      {{"Microsoft YaHei", "Inter"},
       "body { font-family: \"Inter\", \"Microsoft YaHei\", sans-serif !important; }"},
      {{"Segoe UI", "Unrelated"}, "body { font-family: \"Segoe UI\", sans-serif !important; }"},
      {{"Inter", "Segoe UI", "PingFang SC", "Microsoft YaHei"}, ""},
  };
  for (const auto& c : cases) {
    auto style = installed_font_style([&](std::string_view f) { return c.installed.contains(f); });
    EXPECT_EQ(style, c.style) << c.installed.size();
  }
}

// The shell restates the page's list; a change to one side only would change
// the page's fonts on Linux. The bundler writes the rule without quotes.
TEST(PageFonts, ListIsTheOneInThePageStyleSheet) {
  // The rule is built as the bundler writes it: families joined by commas with no spaces or
  // quotes, the generic family last, then a semicolon.
  const PageFile* css = find_page_file("/assets/app.css");
  ASSERT_NE(css, nullptr);
  std::string rule = "font-family:";
  for (std::string_view family : kPageFontFamilies) (rule += family) += ',';
  rule += kPageGenericFontFamily;
  EXPECT_NE(decompress_page_file(*css).value().find(rule + ";"), std::string::npos) << rule;
}

// Pixels are RGBA rows of kWindowIconSize, four bytes each, so the alpha of (x, y) sits at (y *
// size + x) * 4 + 3; the corners are clear and a point near the top middle is opaque.
TEST(AppIcon, IsOpaqueInsideAndTransparentAtTheCorners) {
  auto pixels = draw_app_icon(kWindowIconSize);
  ASSERT_EQ(pixels.size(), std::size_t(kWindowIconSize * kWindowIconSize * 4));
  auto alpha = [&](int x, int y) { return pixels[(y * kWindowIconSize + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(kWindowIconSize - 1, kWindowIconSize - 1), 0);
  EXPECT_EQ(alpha(kWindowIconSize / 2, 3), 255);
  // The letter is white and the ground teal: both appear.
  bool white = false, teal = false;
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    if (pixels[i + 3] != 255) continue;
    white |= pixels[i] == 255 && pixels[i + 1] == 255 && pixels[i + 2] == 255;
    // Teal is judged loosely among opaque pixels only: green above red by more than 60 and blue
    // above red by more than 40.
    teal |= pixels[i + 1] > pixels[i] + 60 && pixels[i + 2] > pixels[i] + 40;
  }
  EXPECT_TRUE(white);
  EXPECT_TRUE(teal);
}

// Every dialog gets the title QEL and the accept label; cancel exists for confirm and prompt, and
// is the default only for a confirm opening with 警告：, not a prompt with that opening or a question
// that merely quotes the word.
TEST(DialogLook, QelTitleChineseButtonsAndTheSafeDefaultForWarnings) {
  struct Case {
    DialogKind kind;
    std::string message;
    bool has_cancel;
    bool cancel_is_default;
  };
  const Case cases[] = {
      {DialogKind::confirm, "警告：服务器指纹与已保存记录不一致！\n\n新指纹：SHA256:x", true, true},
      {DialogKind::confirm, "首次连接该服务器，请确认指纹：SHA256:x", true, false},
      {DialogKind::confirm, "确定删除服务器“警告”吗？", true, false},
      {DialogKind::prompt, "警告：not a question of trust", true, false},
      {DialogKind::prompt, "修改分组名称：", true, false},
      {DialogKind::alert, "警告：x", false, false},
  };
  for (const auto& c : cases) {
    const DialogLook look = dialog_look(c.kind, c.message);
    EXPECT_EQ(look.title, "QEL") << c.message;
    EXPECT_EQ(look.accept_label, "确定") << c.message;
    EXPECT_EQ(look.cancel_label.empty(), !c.has_cancel) << c.message;
    if (c.has_cancel) {
      EXPECT_EQ(look.cancel_label, "取消") << c.message;
    }
    EXPECT_EQ(look.cancel_is_default, c.cancel_is_default) << c.message;
  }
}

// Each output's base64 data is decoded, its JSON data set to null and its byte count added as a
// third element, giving 4, 0 and 3 here; data that is not base64 stays as text with no count and
// no bytes.
TEST(EventBatch, OutputBytesFollowTheJsonLineInTheEventsOrder) {
  std::vector<QueuedEvent> batch = {
      {"ssh-output", {{"session_id", "s1"}, {"data", "YQpi/w=="}}},  // "a\nb\xff"
      {"ssh-status", {{"session_id", "s1"}, {"status", "x\xffy"}, {"message", "line\none"}}},
      {"ssh-output", {{"session_id", "s1"}, {"data", ""}}},
      {"ssh-output", {{"session_id", "s2"}, {"data", "AAEC"}}},
      {"ssh-output", {{"session_id", "s2"}, {"data", "not base64"}}},
  };
  const std::string body = event_batch_body(batch);
  const std::size_t end = body.find('\n');
  ASSERT_NE(end, std::string::npos);
  // The bad byte in status becomes U+FFFD and the newline in message is escaped, so the first
  // newline in the body still ends the JSON line.
  EXPECT_EQ(body.substr(0, end),
            R"([["ssh-output",{"session_id":"s1","data":null},4],)"
            R"(["ssh-status",{"session_id":"s1","status":"x)"
            "\xEF\xBF\xBD"  // U+FFFD
            R"(y","message":"line\none"}],)"
            R"(["ssh-output",{"session_id":"s1","data":null},0],)"
            R"(["ssh-output",{"session_id":"s2","data":null},3],)"
            R"(["ssh-output",{"session_id":"s2","data":"not base64"}]])");
  // The bytes follow in event order: 4 + 0 + 3 = 7.
  EXPECT_EQ(body.substr(end + 1), std::string("a\nb\xff\x00\x01\x02", 7));
}

TEST(EventBatch, NoEventsIsAnEmptyListAndNoBytes) {
  std::vector<QueuedEvent> none;
  // An empty batch must match kNoEventsBody exactly.
  EXPECT_EQ(event_batch_body(none), kNoEventsBody);
}

}  // namespace
}  // namespace qel::window
