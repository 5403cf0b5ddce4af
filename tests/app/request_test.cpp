// Reading a request line: the same values as the JSON library would read, and
// refusals (with texts that never quote the line) for what must not get through.
#include "app/request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::commands {
namespace {

using nlohmann::json;

std::string nested(std::size_t depth, const std::string& inside = "") {
  return std::string(depth, '[') + inside + std::string(depth, ']');
}

TEST(ParseJsonValue, ReadsWhatTheLibraryReads) {
  const std::vector<std::string> texts = {
      R"({"id":1,"cmd":"connect_ssh","args":{"host":"h","port":22,"password":"p w"}})",
      R"({"a":[1,-2,3.5,1e3,18446744073709551615,-9223372036854775808,true,false,null]})",
      R"({"s":"\u4e2d\ud83d\ude00\n\t\"\\\/","e":"","o":{},"l":[]})",
      "  {\"k\" : [ [ ] , { } ] }  \r\n",
      "\xEF\xBB\xBF{\"bom\":1}",
      R"("a string")",
      "42",
      "null",
      R"([{"a":{"a":1}},{"a":2}])",  // the same key in different objects
      "{\"x\":\"" + std::string(70000, 'y') + "\"}",
      nested(64),
  };
  for (const auto& text : texts) {
    auto read = parse_json_value(text);
    ASSERT_TRUE(read.ok()) << text.substr(0, 80) << ": " << read.error();
    EXPECT_EQ(read.value(), json::parse(text)) << text.substr(0, 80);
  }
}

TEST(ParseJsonValue, RefusesWithATextThatNeverQuotesTheLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::string not_json = "request is not valid JSON";
  const std::vector<Case> cases = {
      {"", not_json},
      {"   ", not_json},
      {R"({"password":"s3cr3t)", not_json},
      {"{\"password\":\"s3cr3t\xFF\"}", not_json},          // invalid UTF-8
      {"{\"password\":\"s3cr3t\xED\xA0\x80\"}", not_json},  // a surrogate in UTF-8
      {R"({"password":"s3cr3t\ud800"})", not_json},         // a lone surrogate
      {R"({"password":"s3cr3t\udc00\ud800"})", not_json},   // a reversed pair
      {R"({"password":"s3cr3t"} {"password":"s3cr3t"})", not_json},
      {R"({"password":"s3cr3t"}])", not_json},
      {R"({"password":"s3cr3t"},)", not_json},
      // Text that tries to close what the reader wraps around the line.
      {R"({}, "    ")", not_json},
      {R"({}, ")", not_json},
      {R"({}], [")", not_json},
      {R"("s3cr3t", "   ")", not_json},
      {"{\"password\":\"s3cr3t\x01\"}", not_json},  // a raw control character
      {R"({"password":s3cr3t})", not_json},
      {R"({"password":"s3cr3t",})", not_json},
      {R"(/* s3cr3t */ {})", not_json},
      // The JSON library alone stops at a NUL byte and reads this as 1.
      {std::string("1\0{\"password\":\"s3cr3t\"}", 24), not_json},
      {R"({"password":"s3cr3t","password":"other"})", "request has a duplicate key"},
      {R"({"args":{"password":"s3cr3t","password":"s3cr3t"}})", "request has a duplicate key"},
      {nested(65), "request nests deeper than 64 levels"},
      // About 120,000 levels used to overflow the stack of a recursive walk.
      {nested(120000, R"("s3cr3t")"), "request nests deeper than 64 levels"},
      {std::string(120000, '['), "request nests deeper than 64 levels"},
  };
  for (const auto& c : cases) {
    auto read = parse_json_value(c.text);
    ASSERT_FALSE(read.ok()) << c.text.substr(0, 80);
    EXPECT_EQ(read.error(), c.error) << c.text.substr(0, 80);
  }
}

TEST(ParseRequest, TakesIdNameAndArguments) {
  auto request = parse_request(
      R"({"id":7,"cmd":"save_server_password","args":{"serverId":"s","password":"pw"}})",
      RequestIds::required);
  ASSERT_TRUE(request.ok()) << request.error();
  EXPECT_EQ(request.value().id, 7);
  EXPECT_EQ(request.value().name, "save_server_password");
  EXPECT_EQ(request.value().args, (json{{"serverId", "s"}, {"password", "pw"}}));

  auto without = parse_request(R"({"cmd":"disconnect_ssh"})", RequestIds::none);
  ASSERT_TRUE(without.ok()) << without.error();
  EXPECT_EQ(without.value().args, json::object());

  EXPECT_EQ(parse_request(R"({"cmd":"x","cmd":"y"})", RequestIds::none).error(),
            "request has a duplicate key");
  EXPECT_EQ(parse_request(R"(["cmd"])", RequestIds::none).error(), "request is not a JSON object");
}

}  // namespace
}  // namespace qel::commands
