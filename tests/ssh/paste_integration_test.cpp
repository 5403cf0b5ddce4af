// A large paste through qel-bridge into `cat > file` on a real OpenSSH server:
// many send_ssh_input calls of mixed sizes while the terminal echoes everything
// back, so that writes meet a full socket while output keeps arriving. Every
// byte must reach the file, in order, and the session must live on.
#include <gtest/gtest.h>

#include <random>

#include "bridge_session.hpp"

namespace qel::test {
namespace {

// About 140 KB of text as a terminal hands a paste over: lines of printable
// ASCII and CJK characters, each ended by a carriage return (the terminal's
// Enter, which the server's line discipline turns into a newline). Lines stay
// well under the line discipline's 4,096-byte limit.
std::vector<std::string> paste_characters(std::mt19937& random, std::size_t bytes) {
  static const char* const kWide[] = {"中", "文", "粘", "贴", "测", "试", "é", "ß"};
  std::vector<std::string> chars;
  std::size_t total = 0;
  std::size_t line = 0;
  while (total < bytes) {
    std::string c;
    const unsigned pick = random() % 100;
    if (line >= 40 + random() % 160) {
      c = "\r";
      line = 0;
    } else if (pick < 8) {
      c = kWide[random() % 8];
    } else {
      c = std::string(1, static_cast<char>(' ' + random() % 95));
    }
    line += c.size();
    total += c.size();
    chars.push_back(std::move(c));
  }
  chars.push_back("\r");
  return chars;
}

class SshPaste : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    user_ = std::make_unique<TestUser>();
    server_ = std::make_unique<SshServer>(std::vector<std::string>{user_->name()});
    bridge_ = std::make_unique<BridgeProcess>();
  }
  void TearDown() override {
    bridge_.reset();
    server_.reset();
    user_.reset();
  }

  std::unique_ptr<TestUser> user_;
  std::unique_ptr<SshServer> server_;
  std::unique_ptr<BridgeProcess> bridge_;
};

TEST_F(SshPaste, MixedSizePastesArriveWholeAndInOrder) {
  const std::string id = open_session(*bridge_, args_for(*server_, *user_));
  ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
  std::mt19937 random(20240611);
  constexpr int kPastes = 4;
  for (int paste = 0; paste < kPastes; ++paste) {
    SCOPED_TRACE("paste " + std::to_string(paste));
    const std::string file = "pasted" + std::to_string(paste);
    const std::string ready = "READY" + std::to_string(paste);
    // The marker is built by the shell, so the echoed command line cannot match it.
    bridge_->send("send_ssh_input",
                  {{"sessionId", id},
                   {"data", "echo READ''Y" + std::to_string(paste) + "; cat > ~/" + file + "\r"}});
    ASSERT_TRUE(wait_output(*bridge_, id, ready));

    const auto chars = paste_characters(random, 140 * 1024);
    std::string expected;
    std::vector<int> requests;
    for (std::size_t at = 0; at < chars.size();) {
      const std::size_t count = std::min<std::size_t>(1 + random() % 4000, chars.size() - at);
      std::string data;
      for (std::size_t k = 0; k < count; ++k) data += chars[at + k];
      at += count;
      for (char c : data) expected += c == '\r' ? '\n' : c;
      requests.push_back(bridge_->send("send_ssh_input", {{"sessionId", id}, {"data", data}}));
    }
    for (int request : requests) {
      const auto answer = bridge_->wait_answer(request, 30s);
      ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
    }
    // Ctrl+D at the start of a line ends cat; the shell then prints the marker.
    const std::string done = "DONE" + std::to_string(paste);
    bridge_->send("send_ssh_input", {{"sessionId", id},
                                     {"data",
                                      "\x04"
                                      "echo DON''E" +
                                          std::to_string(paste) + "\r"}});
    ASSERT_TRUE(wait_output(*bridge_, id, done, 60s))
        << "statuses: " << ::testing::PrintToString(statuses_of(*bridge_, id));
    const std::string got = user_->read_file(file);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "the pasted file differs";
  }
  EXPECT_EQ(statuses_of(*bridge_, id), std::vector<std::string>{kConnected});
}

}  // namespace
}  // namespace qel::test
