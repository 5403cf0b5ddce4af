/*
 * Tests ArgumentReader, which reads typed values by key out of a JSON argument object on behalf of
 * a named command, and wipe_strings, which blanks every string inside a JSON value. Most cases go
 * through decode, which reads key "v" with one reader method and turns the result into JSON, so
 * that check can compare it with a table of expected outcomes. Refused cases are checked only for
 * an error naming the key and the command. The remaining tests build argument objects directly to
 * pin exact error texts, to show errors never echo the value sent, and to show that secret and
 * wipe_strings zero string buffers in place.
 */
#include "app/commands/arguments.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel::commands {
namespace {

using nlohmann::json;

// One decoding case: the argument object as the page would write it (parsed from
// text, so that 22 and 22.0 stay different numbers) and the expected outcome.
struct Case {
  // JSON text, parsed fresh for each case so the parser decides each number's kind.
  std::string args;
  // Whether the reader should succeed; when false, value is ignored.
  bool accepted;
  json value;  // the decoded value when accepted (null for an absent optional text)
};

// Picks the reader method decode calls; optional_text needs its own branch because an absent value
// is mapped to JSON null.
enum class Type { text, optional_text, u16, u32, boolean };

// Decodes key "v" and gives the value as JSON, or the error text.
Result<json> decode(Type type, json& args, std::string_view command = "probe") {
  // The reader takes args by non-const reference, since secret empties the string it reads; the
  // command name only feeds error texts.
  ArgumentReader read{args, command};
  // Moves the error out on failure, otherwise wraps the plain value in json, so a u16 of 22
  // compares equal to the expected number 22.
  auto as_json = [](auto result) -> Result<json> {
    if (!result) return std::move(result).take_error();
    return json(std::move(result).value());
  };
  switch (type) {
    case Type::text:
      return as_json(read.text("v"));
    case Type::optional_text: {
      auto r = read.optional_text("v");
      if (!r) return std::move(r).take_error();
      // An absent or null key gives an empty optional, reported as JSON null; an empty string
      // stays "" and is not treated as absent.
      return r.value() ? json(*r.value()) : json(nullptr);
    }
    case Type::u16:
      return as_json(read.u16("v"));
    case Type::u32:
      return as_json(read.u32("v"));
    case Type::boolean:
      return as_json(read.boolean("v"));
  }
  // Reached only for a Type value outside the five enumerators, all of which return above.
  return fail("unreachable");
}

// ASSERT_* inside this void helper returns from check, so the first failing case skips the rest of
// its table.
void check(Type type, const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    json args = json::parse(c.args);
    const Result<json> result = decode(type, args);
    if (c.accepted) {
      ASSERT_TRUE(result.ok()) << c.args << ": " << result.error();
      EXPECT_EQ(result.value(), c.value) << c.args;
    } else {
      // The streamed message is built only when the assertion fails, that is when result is ok, so
      // calling value() there is valid.
      ASSERT_FALSE(result.ok()) << c.args << " was accepted as " << result.value().dump();
      // The text names the key and the command.
      EXPECT_NE(result.error().find("`v`"), std::string::npos) << result.error();
      EXPECT_NE(result.error().find("`probe`"), std::string::npos) << result.error();
    }
  }
}

// Only integer JSON numbers from 0 to 65535 pass; 22.0, 2.2e1 and 22e0 parse as floating point and
// are refused even though their value is whole. 18446744073709551616 is 2^64, too big for an
// unsigned 64-bit integer, so it also arrives as a float.
TEST(Arguments, UnsignedSixteenBit) {
  check(Type::u16, {
                       {R"({"v":22})", true, 22},
                       {R"({"v":0})", true, 0},
                       {R"({"v":65535})", true, 65535},
                       {R"({"v":22.5})", false, {}},
                       {R"({"v":22.0})", false, {}},
                       {R"({"v":2.2e1})", false, {}},
                       {R"({"v":22e0})", false, {}},
                       {R"({"v":"22"})", false, {}},
                       {R"({"v":-1})", false, {}},
                       {R"({"v":65536})", false, {}},
                       {R"({"v":4294967296})", false, {}},
                       {R"({"v":18446744073709551616})", false, {}},
                       {R"({"v":null})", false, {}},
                       {R"({"v":true})", false, {}},
                       {R"({"v":[22]})", false, {}},
                       {R"({"v":{"port":22}})", false, {}},
                       {R"({})", false, {}},
                       {R"({"V":22})", false, {}},  // keys are compared exactly
                   });
}

// The upper bound is 2^32 - 1: 4294967295 passes and 4294967296 fails.
TEST(Arguments, UnsignedThirtyTwoBit) {
  check(Type::u32, {
                       {R"({"v":80})", true, 80},
                       {R"({"v":0})", true, 0},
                       {R"({"v":4294967295})", true, 4294967295u},
                       {R"({"v":4294967296})", false, {}},
                       {R"({"v":80.5})", false, {}},
                       {R"({"v":80.0})", false, {}},
                       {R"({"v":8e1})", false, {}},
                       {R"({"v":"80"})", false, {}},
                       {R"({"v":-1})", false, {}},
                       {R"({"v":null})", false, {}},
                       {R"({"v":false})", false, {}},
                       {R"({})", false, {}},
                   });
}

// Only JSON strings pass, the empty string included; numbers, booleans, arrays, objects and null
// are refused.
TEST(Arguments, Text) {
  check(Type::text, {
                        {R"({"v":""})", true, ""},
                        {R"({"v":"example.com"})", true, "example.com"},
                        // Taken exactly as sent: no trimming, escapes decoded.
                        {R"({"v":"  \u4e2d\u6587\r\n"})", true, "  \xE4\xB8\xAD\xE6\x96\x87\r\n"},
                        {R"({"v":null})", false, {}},
                        {R"({"v":22})", false, {}},
                        {R"({"v":true})", false, {}},
                        {R"({"v":["a"]})", false, {}},
                        {R"({"v":{}})", false, {}},
                        {R"({})", false, {}},
                    });
}

// A missing key and an explicit null both mean absent; any non-string, non-null value is still an
// error.
TEST(Arguments, OptionalText) {
  check(Type::optional_text, {
                                 {R"({})", true, nullptr},
                                 {R"({"v":null})", true, nullptr},
                                 {R"({"v":""})", true, ""},
                                 {R"({"v":"abc"})", true, "abc"},
                                 {R"({"v":5})", false, {}},
                                 {R"({"v":false})", false, {}},
                                 {R"({"v":["abc"]})", false, {}},
                                 {R"({"v":{}})", false, {}},
                             });
}

// Only true and false pass; 1, 0 and the string "true" are not coerced.
TEST(Arguments, Boolean) {
  check(Type::boolean, {
                           {R"({"v":true})", true, true},
                           {R"({"v":false})", true, false},
                           {R"({"v":null})", false, {}},
                           {R"({"v":1})", false, {}},
                           {R"({"v":0})", false, {}},
                           {R"({"v":"true"})", false, {}},
                           {R"({})", false, {}},
                       });
}

// Built in code, 22 is stored as a signed integer, while the parser stores it as unsigned; both
// kinds must pass the same range checks. 65536 fails u16 but fits u32.
TEST(Arguments, WholeNumbersBuiltInCodeDecodeLikeParsedOnes) {
  // A shell may build the argument object itself; the library then holds the
  // numbers as signed integers rather than the unsigned ones the parser makes.
  json args = {{"port", 22},
               {"zero", 0},
               {"cols", std::int64_t{4294967295}},
               {"negative", -1},
               {"big", std::int64_t{65536}}};
  ArgumentReader read{args, "probe"};
  EXPECT_EQ(read.u16("port").value(), 22);
  EXPECT_EQ(read.u16("zero").value(), 0);
  EXPECT_EQ(read.u32("cols").value(), 4294967295u);
  EXPECT_FALSE(read.u16("negative").ok());
  EXPECT_FALSE(read.u32("negative").ok());
  EXPECT_FALSE(read.u16("big").ok());
  EXPECT_EQ(read.u32("big").value(), 65536u);
}

// Each error is "invalid args `key` for command `cmd`: " followed by the reason; 22.0 is reported
// as a floating point number, not as a whole number out of range.
TEST(Arguments, ErrorTextsNameKeyCommandAndReason) {
  json args = json::parse(R"({"port":"22","cols":22.0,"host":null})");
  ArgumentReader read{args, "connect_ssh"};
  EXPECT_EQ(read.text("username").error(),
            "invalid args `username` for command `connect_ssh`: command connect_ssh missing "
            "required key username");
  EXPECT_EQ(read.u16("port").error(),
            "invalid args `port` for command `connect_ssh`: invalid value: a string, "
            "expected a whole number from 0 to 65535");
  EXPECT_EQ(read.u32("cols").error(),
            "invalid args `cols` for command `connect_ssh`: invalid value: a floating point "
            "number, expected a whole number from 0 to 4294967295");
  EXPECT_EQ(read.text("host").error(),
            "invalid args `host` for command `connect_ssh`: invalid type: null, expected a string");
}

// Any argument may hold a password (a numeric one, a password sent in the wrong
// key): no decoding error quotes what was sent, whatever its type.
TEST(Arguments, ErrorTextsNeverCarryTheValueSent) {
  // Each value contains "771" or "s3cr3t", so any echo of it in an error is caught by the searches
  // below.
  const std::vector<std::string> sent = {
      R"("s3cr3t-771")",
      "771931",
      "-771931",
      "771931.5",
      "7.71931e5",
      "18446744073709551616771",
      "true",
      R"(["s3cr3t-771"])",
      R"({"s3cr3t-771":"s3cr3t-771"})",
  };
  for (const auto& value : sent) {
    json args = json::parse(R"({"v":)" + value + "}");
    ArgumentReader read{args, "probe"};
    std::vector<std::string> errors;
    if (auto r = read.u16("v"); !r) errors.push_back(r.error());
    if (auto r = read.u32("v"); !r) errors.push_back(r.error());
    if (auto r = read.text("v"); !r) errors.push_back(r.error());
    if (auto r = read.optional_text("v"); !r) errors.push_back(r.error());
    if (auto r = read.boolean("v"); !r) errors.push_back(r.error());
    if (auto r = read.secret("v"); !r) errors.push_back(r.error());
    // At least three of the six reads fail for every value: a string fails u16, u32 and boolean;
    // 771931 fails everything except u32; true fails everything except boolean.
    ASSERT_GE(errors.size(), 3u) << value;
    for (const auto& error : errors) {
      EXPECT_EQ(error.find("771"), std::string::npos) << value << " -> " << error;
      EXPECT_EQ(error.find("s3cr3t"), std::string::npos) << value << " -> " << error;
    }
  }
}

TEST(Arguments, WipingADeepValueNeedsNoDeepStack) {
  // Built by hand: far deeper than any parse lets through, and deep enough to
  // overflow the stack of a recursive walk.
  json value = json::array();
  json* inner = &value;
  for (int i = 0; i < 200000; ++i) inner = &(inner->emplace_back(json::array()));
  *inner = "s3cr3t";
  // The pointer to the innermost string stays valid after wiping because wipe_strings clears
  // strings in place and keeps the structure.
  std::string* text = &inner->get_ref<std::string&>();
  wipe_strings(value);
  EXPECT_TRUE(text->empty());
}

// An argument object that is not a JSON object counts as missing every key: required reads fail
// and optional_text reports absent.
TEST(Arguments, AnArgumentObjectThatIsNoObjectMissesEveryKey) {
  for (const char* text : {"null", "[]", "\"host\"", "5"}) {
    json args = json::parse(text);
    ArgumentReader read{args, "probe"};
    EXPECT_FALSE(read.text("v").ok()) << text;
    EXPECT_FALSE(read.u16("v").ok()) << text;
    EXPECT_FALSE(read.secret("v").ok()) << text;
    EXPECT_TRUE(read.optional_text("v").ok()) << text;
  }
}

TEST(Arguments, APasswordIsMovedOutAndWipedFromTheArgumentObject) {
  json args = {{"password", "correct horse battery staple"}, {"serverId", "a"}};
  std::string& held = args["password"].get_ref<std::string&>();
  // Buffer address and capacity are captured before the read so the same storage can be inspected
  // afterwards.
  const char* data = held.data();
  const std::size_t capacity = held.capacity();

  ArgumentReader read{args, "save_server_password"};
  auto secret = read.secret("password");
  ASSERT_TRUE(secret.ok()) << secret.error();
  EXPECT_EQ(secret.value().view(), "correct horse battery staple");
  EXPECT_EQ(args["password"], "");
  // Equal addresses show the buffer was not reallocated, so the loop below reads the original
  // bytes, and zeroes are required up to capacity, not just up to the length.
  ASSERT_EQ(held.data(), data);
  for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0') << "byte " << i;
  // Only the key read as a secret is touched; serverId keeps its value.
  EXPECT_EQ(args["serverId"], "a");

  // An empty password is a password (the saved one is then used).
  json empty = {{"password", ""}};
  ArgumentReader read_empty{empty, "connect_ssh"};
  auto none = read_empty.secret("password");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none.value().empty());

  // Refused like any other text argument.
  json wrong = json::parse(R"({"password":12345678})");
  ArgumentReader read_wrong{wrong, "connect_ssh"};
  EXPECT_FALSE(read_wrong.secret("password").ok());
  json missing = json::object();
  ArgumentReader read_missing{missing, "connect_ssh"};
  EXPECT_EQ(read_missing.secret("password").error(),
            "invalid args `password` for command `connect_ssh`: command connect_ssh missing "
            "required key password");
}

TEST(Arguments, WipeStringsReachesNestedTextsAndKeepsTheShape) {
  json args =
      json::parse(R"({"password":"p1","nested":{"deep":["p2",{"k":"p3"}],"n":5},"flag":true})");
  // Records data pointer and capacity for strings at three depths: directly in the object, in an
  // array, and in an object inside that array.
  std::vector<std::pair<const char*, std::size_t>> buffers;
  for (const auto* s :
       {&args["password"], &args["nested"]["deep"][0], &args["nested"]["deep"][1]["k"]}) {
    const auto& text = s->get_ref<const std::string&>();
    buffers.emplace_back(text.data(), text.capacity());
  }
  wipe_strings(args);
  // Only string values change: object keys, the number 5, the boolean and the nesting all survive.
  EXPECT_EQ(args,
            json::parse(R"({"password":"","nested":{"deep":["",{"k":""}],"n":5},"flag":true})"));
  // Every byte up to each string's old capacity must be zero, so wiping cannot simply release the
  // buffer or assign a new empty string.
  for (auto [data, capacity] : buffers)
    for (std::size_t i = 0; i < capacity; ++i) ASSERT_EQ(data[i], '\0');
}

}  // namespace
}  // namespace qel::commands
