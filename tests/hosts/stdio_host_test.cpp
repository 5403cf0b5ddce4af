// The headless host's line protocol, in process: exact output lines.
#include "hosts/bridge/stdio_host.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ext/stdio_filebuf.h>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "command_fixture.hpp"
#include "ssh/session_queue.hpp"
#include "system_texts.hpp"

namespace qel {
namespace {

using nlohmann::json;

class StdioHostTest : public ::testing::Test {
 protected:
  StdioHostTest() : file_(std::tmpfile()), bridge_(std::make_shared<LineWriter>(file_)) {}
  ~StdioHostTest() override { std::fclose(file_); }

  std::vector<std::string> output() {
    std::fflush(file_);
    std::rewind(file_);
    std::vector<std::string> lines;
    std::string line;
    for (int c; (c = std::fgetc(file_)) != EOF;) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += static_cast<char>(c);
      }
    }
    EXPECT_EQ(line, "") << "output ends inside a line";
    std::fseek(file_, 0, SEEK_END);
    return lines;
  }

  std::FILE* file_;
  test::CommandFixture commands_;
  StdioHost bridge_;
};

TEST_F(StdioHostTest, AnswersCarryTheRequestIdAndOneOfOkOrError) {
  bridge_.handle_line(R"({"id":7,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",
                      commands_.table);
  bridge_.handle_line(R"({"cmd":"start_ssh_session","args":{"sessionId":"a"},"id":8})",
                      commands_.table);
  bridge_.handle_line(R"({"id":-3,"cmd":"no_such_command"})", commands_.table);
  bridge_.handle_line(R"({"id":9007199254740993,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",
                      commands_.table);
  // No argument object at all reads as an empty one.
  bridge_.handle_line(R"({"id":10,"cmd":"disconnect_ssh"})", commands_.table);
  EXPECT_EQ(
      output(),
      (std::vector<std::string>{
          R"({"id":7,"ok":null})",
          std::string(R"({"id":8,"error":")") + test::texts::kNoActiveSession + R"("})",
          R"({"id":-3,"error":"unknown command `no_such_command`"})",
          R"({"id":9007199254740993,"ok":null})",
          R"({"id":10,"error":"invalid args `sessionId` for command `disconnect_ssh`: command disconnect_ssh missing required key sessionId"})",
      }));
}

TEST_F(StdioHostTest, MalformedLinesAnswerWithANullIdAndTheHostGoesOn) {
  const std::vector<std::string> malformed = {
      "not json",
      "[1,2,3]",
      R"("a string")",
      "42",
      "null",
      R"({"id":1,)",
      R"({})",
      R"({"cmd":"disconnect_ssh"})",
      R"({"id":"1","cmd":"disconnect_ssh"})",
      R"({"id":1.0,"cmd":"disconnect_ssh"})",
      R"({"id":1.5,"cmd":"disconnect_ssh"})",
      R"({"id":null,"cmd":"disconnect_ssh"})",
      R"({"id":1})",
      R"({"id":1,"cmd":5})",
      R"({"id":1,"cmd":null})",
      R"({"id":1,"cmd":["disconnect_ssh"]})",
  };
  for (const auto& line : malformed) bridge_.handle_line(line, commands_.table);
  bridge_.handle_line(R"({"id":2,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})",
                      commands_.table);
  const auto lines = output();
  ASSERT_EQ(lines.size(), malformed.size() + 1);
  for (std::size_t i = 0; i < malformed.size(); ++i) {
    EXPECT_EQ(lines[i].rfind(R"({"id":null,"error":")", 0), 0u)
        << malformed[i] << " -> " << lines[i];
    const json answer = json::parse(lines[i]);
    EXPECT_EQ(answer.size(), 2u);
    EXPECT_FALSE(answer["error"].get<std::string>().empty());
  }
  EXPECT_EQ(lines.back(), R"({"id":2,"ok":null})");
}

TEST_F(StdioHostTest, APasswordInARefusedRequestIsNotEchoed) {
  std::istringstream in(
      R"({"id":"1","cmd":"save_server_password","args":{"serverId":"s","password":"hunter2-secret"}})"
      "\n"
      R"({"id":1,"cmd":"save_server_password","args":{"password":"hunter2-secret"}})"
      "\n"
      R"({"id":2,"cmd":"save_server_password","args":{"serverId":"s","password":12345678}})"
      "\n"
      R"({"id":3,"cmd":"connect_ssh","args":{"host":"h","port":22,"username":"u","password":["hunter2-secret"]}})"
      "\n"
      "{\"id\":4,\"cmd\":\"save_server_password\",\"args\":{\"serverId\":\"s\",\"password\":"
      "\"hunter2-secret\xFF\"}}\n");
  bridge_.serve(in, commands_.table);
  const auto lines = output();
  ASSERT_EQ(lines.size(), 5u);
  for (const auto& line : lines) EXPECT_EQ(line.find("12345678"), std::string::npos) << line;
  for (const auto& line : lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

// A line longer than the limit is answered with a null id and dropped as it
// arrives; the lines around it are handled as usual, whatever the chunk
// boundaries. The reader takes the input in chunks of a size the test picks.
TEST_F(StdioHostTest, OverlongLinesAreRefusedAndTheNextLinesAreUnharmed) {
  const std::string overlong = R"({"id":5,"cmd":"disconnect_ssh","args":{"sessionId":")" +
                               std::string(StdioHost::kMaxLineBytes, 'x') + R"("}})";
  const std::string input = R"({"id":1,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})"
                            "\n" +
                            overlong + "\n" +
                            R"({"id":2,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})" + "\n" +
                            std::string(StdioHost::kMaxLineBytes + 1, ' ') + "\n" +
                            R"({"id":3,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})" + "\n" +
                            overlong;  // the last line has no newline
  const std::string refused = R"({"id":null,"error":"request line is longer than 4194304 bytes"})";
  for (std::size_t chunk : {std::size_t{1} << 20, std::size_t{4093}}) {
    std::size_t at = 0;
    std::size_t largest = 0;
    bridge_.serve(
        [&](char* buffer, std::size_t size) {
          largest = std::max(largest, size);
          const std::size_t n = std::min({size, chunk, input.size() - at});
          std::copy_n(input.data() + at, n, buffer);
          at += n;
          return n;
        },
        commands_.table);
    EXPECT_LE(largest, std::size_t{1} << 20);
  }
  const auto lines = output();
  const std::vector<std::string> once = {
      R"({"id":1,"ok":null})", refused, R"({"id":2,"ok":null})", refused,
      R"({"id":3,"ok":null})", refused,
  };
  std::vector<std::string> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(lines, twice);
}

// Requests carry passwords: whatever the host read into its buffer is wiped once
// taken, before it asks for more, however the reads cut the lines. Without that,
// a shorter line after a long one leaves the long one's tail behind.
TEST_F(StdioHostTest, TheReadBufferKeepsNothingOnceTaken) {
  const std::string connect =
      R"({"id":1,"cmd":"connect_ssh","args":{"host":"h","port":22,"username":"u",)"
      R"("password":"Pw-in-the-buffer-7c1e"}})";
  const std::string short_line = R"({"id":2,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})";
  // Each read hands over one piece: whole lines, a line cut in two, two lines at once.
  const std::vector<std::string> reads = {
      connect + "\n",
      short_line + "\n",
      connect.substr(0, 90),
      connect.substr(90) + "\n" + short_line + "\n",
      short_line,
  };
  std::size_t next = 0;
  std::size_t written = 0;  // bytes of the buffer that any read has filled
  std::vector<std::string> left_behind;
  bridge_.serve(
      [&](char* buffer, std::size_t size) -> std::size_t {
        if (std::any_of(buffer, buffer + written, [](char c) { return c != 0; }))
          left_behind.push_back(std::string(buffer, written));
        if (next == reads.size()) return 0;
        const std::string& piece = reads[next++];
        EXPECT_LE(piece.size(), size);
        std::copy(piece.begin(), piece.end(), buffer);
        written = std::max(written, piece.size());
        return piece.size();
      },
      commands_.table);
  EXPECT_EQ(left_behind, std::vector<std::string>{});
  // Every line was still handled as sent.
  const auto lines = output();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), R"({"id":2,"ok":null})"), 3);
}

TEST_F(StdioHostTest, EndOfInputEndsTheCurrentSession) {
  auto [sender, receiver] = ssh::make_session_queue();
  ASSERT_TRUE(commands_.registry.install({std::move(sender), "s-1"}).ok());
  std::istringstream in(R"({"id":1,"cmd":"start_ssh_session","args":{"sessionId":"s-1"}})");
  bridge_.serve(in, commands_.table);
  EXPECT_EQ(output(), (std::vector<std::string>{R"({"id":1,"ok":null})"}));
  // The session got its start, then the close a disconnect would have sent.
  ASSERT_TRUE(receiver.receive().has_value());
  const auto close = receiver.receive();
  ASSERT_TRUE(close.has_value());
  EXPECT_TRUE(std::holds_alternative<ssh::CloseCommand>(*close));
  EXPECT_FALSE(commands_.registry.post("s-1", ssh::StartCommand{}).ok());
}

TEST_F(StdioHostTest, EventsKeepTheirPayloadOrder) {
  bridge_.events()->emit(
      "ssh-status", {{"session_id", "s-1"}, {"status", "connected"}, {"message", "SSH 连接成功"}});
  bridge_.events()->emit("ssh-output", {{"session_id", "s-1"}, {"data", "aGk="}});
  // Text that is not UTF-8 must not cost the line.
  bridge_.events()->emit(
      "ssh-status",
      {{"session_id", "s-1"}, {"status", "error"}, {"message", "读取终端输出失败：\xFF"}});
  const auto lines = output();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(
      lines[0],
      R"({"event":"ssh-status","payload":{"session_id":"s-1","status":"connected","message":"SSH 连接成功"}})");
  EXPECT_EQ(lines[1], R"({"event":"ssh-output","payload":{"session_id":"s-1","data":"aGk="}})");
  const json last = json::parse(lines[2]);
  EXPECT_EQ(last["payload"]["message"], "读取终端输出失败：\xEF\xBF\xBD");
}

TEST_F(StdioHostTest, EndOfInputWaitsForOutstandingTaskAnswers) {
  std::istringstream in(
      R"({"id":1,"cmd":"connect_ssh","args":{}})"
      "\n"
      R"({"id":2,"cmd":"open_rdp","args":{"host":"h"}})"
      "\n"
      R"({"id":3,"cmd":"disconnect_ssh","args":{"sessionId":"a"}})"
      "\n"
      "\n"  // a blank line is skipped
      R"({"id":4,"cmd":"connect_ssh","args":{"host":"h","port":22.0}})");  // no final newline
  bridge_.serve(in, commands_.table);
  // serve() has returned: every answer is already written.
  std::map<int, std::string> by_id;
  for (const auto& line : output()) {
    const json answer = json::parse(line);
    by_id[answer["id"].get<int>()] =
        answer.contains("ok") ? "ok" : answer["error"].get<std::string>();
  }
  ASSERT_EQ(by_id.size(), 4u);
  EXPECT_EQ(by_id[1].substr(0, 40), "invalid args `host` for command `connect");
  EXPECT_EQ(by_id[2].substr(0, 37), "invalid args `port` for command `open");
  EXPECT_EQ(by_id[3], "ok");
  EXPECT_EQ(by_id[4].substr(0, 40), "invalid args `port` for command `connect");
}

// The host acknowledges each output event for the page once its line is out, so
// that a client that stops reading holds the session back through the pipe; a
// client that acknowledges itself gets no help.
TEST_F(StdioHostTest, OutputIsAcknowledgedOnceItsLineIsWrittenUnlessTheClientDoes) {
  using Ack = StdioHost::Acknowledgement;
  for (const Ack mode : {Ack::by_host, Ack::by_client}) {
    SCOPED_TRACE(mode == Ack::by_host ? "host acknowledges" : "client acknowledges");
    auto out = std::make_shared<LineWriter>(file_);
    StdioHost host(out, mode);
    auto [sender, receiver] = ssh::make_session_queue();
    ASSERT_TRUE(commands_.registry.install({std::move(sender), "s-1"}).ok());

    int requests[2];
    ASSERT_EQ(::pipe(requests), 0);
    __gnu_cxx::stdio_filebuf<char> buffer(requests[0], std::ios::in);
    std::istream in(&buffer);
    std::thread serving([&] { host.serve(in, commands_.table); });
    // Serving has begun once a request is answered.
    const std::string probe = R"({"id":1,"cmd":"disconnect_ssh","args":{"sessionId":"other"}})"
                              "\n";
    ASSERT_EQ(::write(requests[1], probe.data(), probe.size()), static_cast<ssize_t>(probe.size()));
    for (int i = 0; i < 500 && output().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));

    host.events()->emit("ssh-output", {{"session_id", "s-1"}, {"data", "aGk="}});      // 2 bytes
    host.events()->emit("ssh-output", {{"session_id", "s-1"}, {"data", "AAECAwQF"}});  // 6 bytes
    host.events()->emit("ssh-output", {{"session_id", "s-1"}, {"data", "AAECAwQFBg=="}});  // 7
    host.events()->emit("ssh-output", {{"session_id", "s-2"}, {"data", "aGk="}});  // not current
    host.events()->emit("ssh-status",
                        {{"session_id", "s-1"}, {"status", "connected"}, {"message", "x"}});
    ::close(requests[1]);
    serving.join();

    std::vector<std::string> acks;
    ssh::SessionCommand command;
    while (receiver.try_receive(command) == ssh::SessionReceiver::Poll::command)
      if (auto* ack = std::get_if<ssh::AckCommand>(&command))
        acks.push_back(std::to_string(ack->bytes));
    const std::vector<std::string> expected =
        mode == Ack::by_host ? std::vector<std::string>{"2", "6", "7"} : std::vector<std::string>{};
    EXPECT_EQ(acks, expected);
    // The client sees the events, and no answers to acknowledgements it never sent.
    const auto lines = output();
    EXPECT_EQ(lines.size(), 6u);
    for (const auto& line : lines)
      EXPECT_TRUE(line.rfind(R"({"event")", 0) == 0 || line.rfind(R"({"id":1,)", 0) == 0) << line;
    ASSERT_TRUE(commands_.registry.take_current().ok());
    std::fseek(file_, 0, SEEK_SET);
    ASSERT_EQ(::ftruncate(fileno(file_), 0), 0);
  }
}

}  // namespace
}  // namespace qel
