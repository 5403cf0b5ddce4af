// The session thread over a real OpenSSH server, driven through qel-bridge:
// start, input, resize, large output, the shell's own end and disconnect_ssh.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include "bridge_session.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

// A duplicate of the master side of a pseudo-terminal, taken from the sshd
// process that opened it (pidfd_getfd; root may take it from any process). As
// long as it is held, the server's close of its own copies does not hang the
// terminal up.
class PtyHold {
 public:
  // `tty`: the terminal's name as tty(1) prints it ("/dev/pts/3\n").
  explicit PtyHold(const std::string& tty) {
    const std::size_t slash = tty.rfind('/');
    if (slash == std::string::npos) return;
    const std::string wanted = "tty-index:\t" + std::to_string(std::atoi(tty.c_str() + slash + 1));
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return;
    while (dirent* entry = ::readdir(proc)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0 || !is_sshd(pid)) continue;
      if (take_from(pid, wanted)) break;
    }
    ::closedir(proc);
  }
  ~PtyHold() {
    if (fd_ >= 0) ::close(fd_);
  }
  PtyHold(const PtyHold&) = delete;
  PtyHold& operator=(const PtyHold&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  static std::string link_of(const std::string& path) {
    char target[256] = {};
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
  }
  static bool is_sshd(pid_t pid) {
    return link_of("/proc/" + std::to_string(pid) + "/exe") == "/usr/sbin/sshd";
  }
  // A master of the wanted terminal among the process's descriptors, copied.
  bool take_from(pid_t pid, const std::string& wanted) {
    const std::string base = "/proc/" + std::to_string(pid);
    DIR* fds = ::opendir((base + "/fdinfo").c_str());
    if (fds == nullptr) return false;
    int found = -1;
    while (dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream info(base + "/fdinfo/" + entry->d_name);
      for (std::string line; std::getline(info, line);)
        if (line == wanted) found = std::atoi(entry->d_name);
      if (found >= 0) break;
    }
    ::closedir(fds);
    if (found < 0) return false;
    // By number: this C library's header declares them without C linkage.
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) return false;
    fd_ = static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, found, 0));
    ::close(pidfd);
    return fd_ >= 0;
  }

  int fd_ = -1;
};

class SshSession : public ::testing::Test {
 protected:
  void SetUp() override {
    QEL_REQUIRE_ROOT();
    user_ = std::make_unique<TestUser>();
  }
  void TearDown() override {
    bridge_.reset();
    server_.reset();
    user_.reset();
  }
  void start_server(SshServerOptions options = {}, std::vector<std::string> bridge_env = {}) {
    server_ = std::make_unique<SshServer>(std::vector<std::string>{user_->name()}, options);
    bridge_ = std::make_unique<BridgeProcess>(std::move(bridge_env));
  }
  ConnectArgs args() const { return args_for(*server_, *user_); }

  json call(const std::string& cmd, const std::string& id, json extra = json::object()) {
    return session_call(*bridge_, cmd, id, std::move(extra));
  }
  void type(const std::string& id, const std::string& data) {
    ASSERT_TRUE(call("send_ssh_input", id, {{"data", data}}).contains("ok"));
  }
  // Runs `stty size` and answers what it printed ("rows cols").
  std::string terminal_size(const std::string& id) {
    const std::string tag = "SZ" + std::to_string(++probes_);
    type(id, "echo " + tag + "=$(stty size)=\r");
    const std::string marker = tag + "=";
    // The echoed command line holds "SZn=$(", the output holds "SZn=rows cols=".
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string out = output_of(*bridge_, id);
      for (std::size_t at = out.find(marker); at != std::string::npos;
           at = out.find(marker, at + 1)) {
        const std::size_t end = out.find('=', at + marker.size());
        if (end == std::string::npos) continue;
        const std::string inside = out.substr(at + marker.size(), end - at - marker.size());
        if (!inside.empty() && std::isdigit(static_cast<unsigned char>(inside[0]))) return inside;
      }
      std::this_thread::sleep_for(20ms);
    }
    return "no answer";
  }

  std::unique_ptr<TestUser> user_;
  std::unique_ptr<SshServer> server_;
  std::unique_ptr<BridgeProcess> bridge_;
  int probes_ = 0;
};

TEST_F(SshSession, TerminalSizeHasLowerBoundsAndNoUpperBound) {
  start_server();
  ConnectArgs a = args();
  a.cols = 10;
  a.rows = 2;
  const std::string id = open_session(*bridge_, a);
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  EXPECT_EQ(terminal_size(id), "5 20");
  ASSERT_TRUE(call("resize_ssh_terminal", id, {{"cols", 300}, {"rows", 100}}).contains("ok"));
  EXPECT_EQ(terminal_size(id), "100 300");
  ASSERT_TRUE(call("resize_ssh_terminal", id, {{"cols", 0}, {"rows", 3}}).contains("ok"));
  EXPECT_EQ(terminal_size(id), "5 20");
}

TEST_F(SshSession, BeforeStartInputIsDroppedAndResizeApplied) {
  start_server();
  const std::string id = open_session(*bridge_, args());
  type(id, "echo EARLY$((40+2))\r");
  ASSERT_TRUE(call("resize_ssh_terminal", id, {{"cols", 100}, {"rows", 30}}).contains("ok"));
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  EXPECT_EQ(terminal_size(id), "30 100");
  // A second start changes nothing.
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  type(id, "echo LATE$((40+2))\r");
  ASSERT_TRUE(wait_output(*bridge_, id, "LATE42"));
  EXPECT_EQ(output_of(*bridge_, id).find("EARLY"), std::string::npos);
  EXPECT_EQ(statuses_of(*bridge_, id), std::vector<std::string>{kConnected});
}

TEST_F(SshSession, LargeOutputArrivesByteExactInChunksWhileTyping) {
  // Raw mode: the terminal passes output bytes unchanged and does not echo the
  // keystrokes, which `head` collects once the output is done. The test
  // acknowledges output itself, as a slow page would (8 KiB per keystroke), so
  // that the output is still flowing when the typing ends, however fast the
  // session moves it.
  start_server(
      {.force_command = "stty raw -echo; cat \"$HOME/big\"; head -c 200 > \"$HOME/typed\""},
      {"QEL_BRIDGE_ACK=client"});
  std::mt19937 random(12345);
  std::string big(3 * 1024 * 1024 + 777, '\0');
  for (char& c : big) c = static_cast<char>(random() & 0xFF);
  user_->write_file("big", big);

  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(bridge_->wait_event([&](const json& e) { return is_event(e, "ssh-output", id); }));
  std::string typed;
  for (int i = 0; i < 200; ++i) {
    const char key = static_cast<char>('a' + i % 26);
    typed += key;
    type(id, std::string(1, key));
    ASSERT_TRUE(call("ack_ssh_output", id, {{"bytes", 8192}}).contains("ok"));
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_LT(output_of(*bridge_, id).size(), big.size()) << "output ended before the typing did";
  // Then the page keeps up: whatever arrived is acknowledged, until the end.
  std::size_t acknowledged = 200 * 8192;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!wait_status(*bridge_, id, "disconnected", 20ms)) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the output stopped";
    const std::size_t arrived = output_of(*bridge_, id).size();
    if (arrived > acknowledged) {
      // Once the last output has been sent, the session may end before this
      // arrives (the test may not have read all of that output yet); the
      // acknowledgement is then refused, as it is for the page, and the session
      // has to be ending. The checks below see that nothing is missing.
      if (!call("ack_ssh_output", id, {{"bytes", arrived - acknowledged}}).contains("ok")) {
        ASSERT_TRUE(wait_status(*bridge_, id, "disconnected", 5s));
        break;
      }
      acknowledged = arrived;
    }
  }

  std::size_t events = 0;
  for (const auto& e : bridge_->events()) {
    if (!is_event(e, "ssh-output", id)) continue;
    ++events;
    const auto bytes = decode_base64(e["payload"]["data"].get<std::string>());
    ASSERT_TRUE(bytes);
    ASSERT_GE(bytes->size(), 1u);
    ASSERT_LE(bytes->size(), 8192u);
  }
  const std::string out = output_of(*bridge_, id);
  ASSERT_EQ(out.size(), big.size());
  EXPECT_TRUE(out == big) << "output differs from the file";
  EXPECT_GE(events, big.size() / 8192);
  EXPECT_EQ(user_->read_file("typed"), typed);
  EXPECT_EQ(statuses_of(*bridge_, id), (std::vector<std::string>{kConnected, kDisconnected}));
}

// Ctrl+C typed through the bridge reaches the remote terminal as its interrupt
// character: a long sleep ends at once and the shell takes the next command.
TEST_F(SshSession, CtrlCInterruptsTheRunningCommand) {
  start_server();
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  // The typed line shows the words with quotes in them; only the commands, once
  // they run, print them whole.
  type(id, "echo STAR''TED; sleep 120; echo SLE''PT\r");
  ASSERT_TRUE(wait_output(*bridge_, id, "STARTED\r")) << output_of(*bridge_, id);
  const auto pressed = std::chrono::steady_clock::now();
  type(id, "\x03");
  type(id, "echo QEL$((6*7))\r");
  // Waited for much longer than it may take, so that a slow interrupt shows as
  // its time, not as a timeout.
  ASSERT_TRUE(wait_output(*bridge_, id, "QEL42", 10s)) << output_of(*bridge_, id);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - pressed)
                      .count();
  std::printf("Ctrl+C to the next command's output: %lld ms\n", static_cast<long long>(ms));
  EXPECT_LE(ms, 1000);
  EXPECT_EQ(output_of(*bridge_, id).find("SLEPT\r"), std::string::npos);
}

TEST_F(SshSession, ShellThatExitsGivesItsLastOutputThenDisconnected) {
  start_server();
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  type(id, "printf 'LAST%s\\n' WORDS; exit\r");
  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  EXPECT_NE(output_of(*bridge_, id).find("LASTWORDS"), std::string::npos);
  // "disconnected" is the session's last event.
  const auto events = bridge_->events();
  long last_of_session = -1;
  for (std::size_t i = 0; i < events.size(); ++i)
    if (events[i]["payload"]["session_id"] == id) last_of_session = static_cast<long>(i);
  ASSERT_GE(last_of_session, 0);
  EXPECT_EQ(events[last_of_session]["payload"]["status"], "disconnected");
  EXPECT_EQ(statuses_of(*bridge_, id), (std::vector<std::string>{kConnected, kDisconnected}));

  for (const char* cmd : {"send_ssh_input", "start_ssh_session"})
    EXPECT_EQ(error_of(call(cmd, id, {{"data", "x"}})), texts::kSessionEnded) << cmd;
  EXPECT_EQ(error_of(call("resize_ssh_terminal", id, {{"cols", 80}, {"rows", 24}})),
            texts::kSessionEnded);
  EXPECT_TRUE(call("disconnect_ssh", id).contains("ok"));
  EXPECT_EQ(error_of(call("send_ssh_input", id, {{"data", "x"}})), texts::kNoActiveSession);
}

TEST_F(SshSession, ShellThatEndsAtOnceDeliversOutputWaitingBeforeTheStart) {
  // The server says (LogLevel DEBUG2) when it has sent the channel's close,
  // which follows the shell's output on the wire: from then on the output and
  // the end wait at the program, which must not pass them on before the start.
  start_server(
      {.force_command = "printf 'said-before-start'; exit 0", .extra_config = {"LogLevel DEBUG2"}});
  const std::string id = open_session(*bridge_, args());
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (server_->log().find("channel 0: send close") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_NE(server_->log().find("channel 0: send close"), std::string::npos) << server_->log();
  EXPECT_TRUE(bridge_->events().empty());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  EXPECT_EQ(output_of(*bridge_, id), "said-before-start");
  EXPECT_EQ(statuses_of(*bridge_, id), (std::vector<std::string>{kConnected, kDisconnected}));
  EXPECT_EQ(error_of(call("send_ssh_input", id, {{"data", "x"}})), texts::kSessionEnded);
}

TEST_F(SshSession, InputPostedBeforeDisconnectGetsItsLastWrite) {
  // Raw mode hands every byte to the reader at once. The shell that says "R"
  // reads the input itself (builtins only) and writes down what it read.
  start_server({.force_command = "stty raw -echo; tty > \"$HOME/tty\"; printf R; "
                                 "IFS= read -r -N 10 got; printf %s \"$got\" > \"$HOME/got\"; "
                                 "sleep 60"});
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  ASSERT_TRUE(wait_output(*bridge_, id, "R"));
  // The close of the session hangs up the remote terminal, which throws away
  // input its reader has not taken yet: whether the reader runs before that is
  // up to the remote machine's scheduler. Holding the terminal open here takes
  // that out: what the server wrote to it before the close stays there for the
  // reader, whenever it runs, and what is read is what the program sent.
  const PtyHold hold(user_->read_file("tty"));
  ASSERT_TRUE(hold.held()) << "no server holds " << user_->read_file("tty");
  // Posted in one write, so that the close mostly lands in the same round as
  // the input (or else the next one; the pump's unit tests take each way on
  // purpose): either way the input is written before the channel closes.
  auto line = [&](int request, const char* cmd, json args) {
    args["sessionId"] = id;
    return json{{"id", request}, {"cmd", cmd}, {"args", std::move(args)}}.dump() + "\n";
  };
  bridge_->write_raw(line(900001, "send_ssh_input", {{"data", "12345"}}) +
                     line(900002, "send_ssh_input", {{"data", "67890"}}) +
                     line(900003, "disconnect_ssh", json::object()));
  const auto closed = bridge_->wait_answer(900003, 10s);
  ASSERT_TRUE(closed.has_value());
  EXPECT_TRUE(closed->contains("ok")) << closed->dump();
  EXPECT_EQ(error_of(call("send_ssh_input", id, {{"data", "late"}})), texts::kNoActiveSession);
  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (user_->read_file("got").size() < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(user_->read_file("got"), "1234567890");
}

TEST_F(SshSession, ServerThatDiesGivesAReadErrorThenDisconnected) {
  start_server();
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  // The login shell's parent is the server process that holds the connection.
  type(id, "echo $PPID > ~/server.pid\r");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (user_->read_file("server.pid").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const pid_t server_side = static_cast<pid_t>(std::stol("0" + user_->read_file("server.pid")));
  ASSERT_GT(server_side, 1);
  ASSERT_EQ(::kill(server_side, SIGKILL), 0);

  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  const auto statuses = statuses_of(*bridge_, id);
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], kConnected);
  EXPECT_EQ(statuses[1],
            "error: " + std::string(texts::kReadFailed) + "[Session(-43)] transport read");
  EXPECT_EQ(statuses[2], kDisconnected);
  EXPECT_EQ(error_of(call("send_ssh_input", id, {{"data", "x"}})), texts::kSessionEnded);
}

TEST_F(SshSession, DisconnectEndsTheSessionAndItsShell) {
  start_server();
  const std::string id = open_session(*bridge_, args());
  ASSERT_TRUE(call("start_ssh_session", id).contains("ok"));
  type(id, "echo $$ > ~/shell.pid\r");
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (user_->read_file("shell.pid").empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const pid_t shell = static_cast<pid_t>(std::stol("0" + user_->read_file("shell.pid")));
  ASSERT_GT(shell, 0);

  EXPECT_TRUE(call("disconnect_ssh", id).contains("ok"));
  ASSERT_TRUE(wait_status(*bridge_, id, "disconnected"));
  EXPECT_EQ(error_of(call("send_ssh_input", id, {{"data", "echo after\r"}})),
            texts::kNoActiveSession);
  EXPECT_TRUE(call("disconnect_ssh", id).contains("ok"));
  EXPECT_EQ(statuses_of(*bridge_, id), (std::vector<std::string>{kConnected, kDisconnected}));
  // The server ends the remote shell once the channel is closed.
  const auto gone_by = std::chrono::steady_clock::now() + 10s;
  while (::kill(shell, 0) == 0 && std::chrono::steady_clock::now() < gone_by)
    std::this_thread::sleep_for(20ms);
  EXPECT_NE(::kill(shell, 0), 0) << "remote shell still running";
}

}  // namespace
}  // namespace qel::test
