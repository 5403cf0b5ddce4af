// The server's pre-login banner through qel-bridge against a real sshd: the
// session's first output, byte for byte, with terminal line ends.
#include <gtest/gtest.h>

#include "bridge_session.hpp"

namespace qel::test {
namespace {

// A legal notice of about `size` bytes: numbered lines of ASCII and Chinese,
// each ended by a bare line feed, and a few bytes that are not UTF-8.
std::string notice(std::size_t size) {
  std::string text = "\xff\xfe not UTF-8 \xe4\xb8\n";
  for (int line = 1; text.size() < size; ++line)
    text += "Notice " + std::to_string(line) + ": 未经授权禁止访问。Authorised use only.\n";
  text.resize(size - 1);
  return text + "\n";
}

// The same text as a terminal must receive it.
std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class SshBanner : public BridgeAgainstSshd {};

TEST_F(SshBanner, IsTheFirstOutputByteForByteAndAbsentWithoutOne) {
  // The shell's own output, which follows the banner and ends the session.
  const std::string shell_output = "QEL-FIRST";
  struct Case {
    const char* name;
    std::optional<std::string> banner;
  };
  const Case cases[] = {
      {"a 28 KB legal notice", notice(28 * 1024)},
      {"one short line", std::string("Authorised use only.\n")},
      {"no banner", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SshServerOptions options;
    options.force_command = "printf " + shell_output;
    if (c.banner) {
      user_->write_file("banner.txt", *c.banner);
      options.extra_config = {"Banner " + user_->home() + "/banner.txt"};
    }
    SshServer server({user_->name()}, options);
    const std::string id = open_session(*bridge_, args_for(server, *user_));
    ASSERT_NE(id, "");
    ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
    ASSERT_TRUE(wait_status(*bridge_, id, "disconnected", 20s));
    const std::string expected = (c.banner ? with_crlf(*c.banner) : "") + shell_output;
    const std::string output = output_of(*bridge_, id);
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected) << "first bytes: " << output.substr(0, 120);
  }
}

}  // namespace
}  // namespace qel::test
