// A large paste into `cat > file` on a real OpenSSH server: many inputs of mixed
// sizes while the terminal echoes everything back, so that writes meet a full
// socket while output keeps arriving. Every byte must reach the file, in order,
// and the session must live on. Once through qel-bridge as the page uses it, and
// once with the session in this process and a socket that takes only part of
// each packet, which is what a loaded machine does now and then.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <random>

#include "bridge_session.hpp"
#include "in_process_session.hpp"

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

// The paste cut into inputs of 1 to 4,000 characters, and what the file must hold.
struct Paste {
  std::vector<std::string> inputs;
  std::string file;
};

Paste make_paste(std::mt19937& random) {
  const auto chars = paste_characters(random, 140 * 1024);
  Paste paste;
  for (std::size_t at = 0; at < chars.size();) {
    const std::size_t count = std::min<std::size_t>(1 + random() % 4000, chars.size() - at);
    std::string data;
    for (std::size_t k = 0; k < count; ++k) data += chars[at + k];
    at += count;
    for (char c : data) paste.file += c == '\r' ? '\n' : c;
    paste.inputs.push_back(std::move(data));
  }
  return paste;
}

// The shell builds the markers, so the echoed command lines cannot match them.
std::string start_cat(int paste) {
  return "echo READ''Y" + std::to_string(paste) + "; cat > ~/pasted" + std::to_string(paste) + "\r";
}
// Ctrl+D at the start of a line ends cat; the shell then prints the marker.
std::string end_cat(int paste) {
  return "\x04"
         "echo DON''E" +
         std::to_string(paste) + "\r";
}

class SshPaste : public BridgeAgainstSshd {};

TEST_F(SshPaste, MixedSizePastesArriveWholeAndInOrder) {
  const std::string id = open_session(*bridge_, args_for(*server_, *user_));
  ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
  std::mt19937 random(20240611);
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("paste " + std::to_string(round));
    bridge_->send("send_ssh_input", {{"sessionId", id}, {"data", start_cat(round)}});
    ASSERT_TRUE(wait_output(*bridge_, id, "READY" + std::to_string(round)));
    const Paste paste = make_paste(random);
    std::vector<int> requests;
    for (const auto& data : paste.inputs)
      requests.push_back(bridge_->send("send_ssh_input", {{"sessionId", id}, {"data", data}}));
    for (int request : requests) {
      const auto answer = bridge_->wait_answer(request, 30s);
      ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
    }
    bridge_->send("send_ssh_input", {{"sessionId", id}, {"data", end_cat(round)}});
    ASSERT_TRUE(wait_output(*bridge_, id, "DONE" + std::to_string(round), 60s))
        << ::testing::PrintToString(statuses_of(*bridge_, id));
    const std::string got = user_->read_file("pasted" + std::to_string(round));
    ASSERT_EQ(got.size(), paste.file.size());
    EXPECT_TRUE(got == paste.file) << "the pasted file differs";
  }
  EXPECT_EQ(statuses_of(*bridge_, id), std::vector<std::string>{kConnected});
}

// Every fourth send takes only half of what it is given and the socket then
// stays "full" for 100 ms, as on a loaded machine: packets are left half sent
// while the output keeps coming.
ssize_t send_with_stalls(libssh2_socket_t socket, const void* buffer, size_t length, int flags,
                         void**) {
  using Clock = std::chrono::steady_clock;
  static std::atomic<unsigned> calls{0};
  static std::atomic<Clock::rep> full_until{0};
  if (Clock::now().time_since_epoch().count() < full_until.load()) return -EAGAIN;
  std::size_t take = length;
  if (++calls % 4 == 0 && length > 1) {
    take = length / 2;
    full_until = (Clock::now() + std::chrono::milliseconds(100)).time_since_epoch().count();
  }
  const ssize_t sent = ::send(socket, buffer, take, flags);
  return sent < 0 ? -errno : sent;
}

TEST_F(SshPaste, APasteSurvivesASocketThatTakesPartOfEachPacketWhileOutputFloods) {
  std::mt19937 random(77);
  std::string pasted;
  std::vector<std::string> inputs;
  for (int round = 0; round < 4; ++round) {
    Paste paste = make_paste(random);
    for (auto& data : paste.inputs) {
      pasted += data;
      inputs.push_back(std::move(data));
    }
  }
  // Raw mode hands the bytes to `head` unchanged while the output floods, so
  // that the session must keep widening the server's window (a read that sends)
  // while its own writes are half sent.
  server_.reset();
  server_ = std::make_unique<SshServer>(
      std::vector<std::string>{user_->name()},
      SshServerOptions{.force_command = "stty raw -echo; base64 /dev/zero & head -c " +
                                        std::to_string(pasted.size()) +
                                        " > \"$HOME/pasted\"; kill $!; wait"});
  InProcessSession session(*server_, *user_);
  libssh2_session_callback_set2(session.raw_session(), LIBSSH2_CALLBACK_SEND,
                                reinterpret_cast<libssh2_cb_generic*>(&send_with_stalls));
  session.start();
  ASSERT_TRUE(session.draw_until("AAAA", 10s)) << "no flood";
  for (const auto& data : inputs) session.type(data);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!session.page().ended()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the paste did not finish";
    session.acknowledge(session.page().draw(1 << 20, 20ms).size());
  }
  EXPECT_EQ(session.page().statuses(), (std::vector<std::string>{kConnected, kDisconnected}));
  const std::string got = user_->read_file("pasted");
  ASSERT_EQ(got.size(), pasted.size());
  EXPECT_TRUE(got == pasted) << "the pasted file differs";
}

}  // namespace
}  // namespace qel::test
