// A large paste into `cat > file` with the terminal's echo off, on a real OpenSSH
// server through qel-bridge as the page uses it: 1 MiB of Base64 lines, the way a
// user pastes a key or an archive. With the echo off, sshd answers each write to
// the terminal with an ignored message as long as the write, to hide the missing
// echo's timing; while a paste piles up on the server those messages grow to tens
// of kilobytes, longer than the SSH library once took (the session then ended and
// the rest of the paste was lost). Every paste must reach the file byte for byte,
// one input or many, and the session must live on.
#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bridge_session.hpp"

namespace qel::test {
namespace {

// Lines of 76 Base64 characters (as `base64` writes them) from `raw_bytes` random
// bytes, each ended by a carriage return, the terminal's Enter.
std::string base64_lines(std::mt19937& random, std::size_t raw_bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  std::size_t line = 0;
  for (std::size_t i = 0; i < raw_bytes * 4 / 3; ++i) {
    text += kAlphabet[random() % 64];
    if (++line == 76) {
      text += '\r';
      line = 0;
    }
  }
  if (line != 0) text += '\r';
  return text;
}

// What `cat` writes for a paste: the line discipline turns each carriage return
// into a newline.
std::string as_file(std::string text) {
  for (char& c : text)
    if (c == '\r') c = '\n';
  return text;
}

// Waits for the marker, but not once the session has reported anything after
// "connected" (an error ends it at once); false then or after a minute.
bool done_or_ended(const BridgeProcess& bridge, const std::string& id, const std::string& marker) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && statuses_of(bridge, id).size() == 1) {
    if (output_of(bridge, id).find(marker) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

struct PasteCase {
  const char* name;
  // Bytes per send_ssh_input; 0: the whole paste in one.
  std::size_t input_size;
};

constexpr PasteCase kPasteCases[] = {{"OneInput", 0}, {"InputsOf4KB", 4096}};
constexpr int kPastesPerCase = 20;
// 768 KiB of random bytes make 1 MiB of Base64 text.
constexpr std::size_t kRawBytes = 768 * 1024;

class SshLargePaste : public BridgeAgainstSshd, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(SshLargePaste, OneMebibyteWithEchoOffArrivesWholeEveryTime) {
  const PasteCase& c = GetParam();
  const std::string id = open_session(*bridge_, args_for(*server_, *user_));
  ASSERT_TRUE(session_call(*bridge_, "start_ssh_session", id).contains("ok"));
  std::mt19937 random(4711);
  for (int paste = 0; paste < kPastesPerCase; ++paste) {
    SCOPED_TRACE("paste " + std::to_string(paste));
    const std::string n = std::to_string(paste);
    // The shell builds the markers, so that typed command lines cannot match them.
    bridge_->send("send_ssh_input",
                  {{"sessionId", id}, {"data", "stty -echo; echo READ''Y" + n + "; cat > ~/p\r"}});
    ASSERT_TRUE(wait_output(*bridge_, id, "READY" + n))
        << ::testing::PrintToString(statuses_of(*bridge_, id));
    const std::string text = base64_lines(random, kRawBytes);
    const std::size_t step = c.input_size == 0 ? text.size() : c.input_size;
    std::vector<int> requests;
    for (std::size_t at = 0; at < text.size(); at += step)
      requests.push_back(
          bridge_->send("send_ssh_input", {{"sessionId", id}, {"data", text.substr(at, step)}}));
    for (int request : requests) {
      const auto answer = bridge_->wait_answer(request, 30s);
      ASSERT_TRUE(answer && answer->contains("ok")) << (answer ? answer->dump() : "no answer");
    }
    // Ctrl+D at the start of a line ends cat; the shell then prints the marker.
    bridge_->send("send_ssh_input",
                  {{"sessionId", id}, {"data", "\x04stty echo; echo DON''E" + n + "\r"}});
    ASSERT_TRUE(done_or_ended(*bridge_, id, "DONE" + n))
        << ::testing::PrintToString(statuses_of(*bridge_, id));
    const std::string got = user_->read_file("p");
    const std::string want = as_file(text);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(got == want) << "the pasted file differs";
  }
  EXPECT_EQ(statuses_of(*bridge_, id), std::vector<std::string>{kConnected});
}

INSTANTIATE_TEST_SUITE_P(Cases, SshLargePaste, ::testing::ValuesIn(kPasteCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel::test
