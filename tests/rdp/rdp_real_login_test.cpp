// One real Remote Desktop login: FreeRDP's shadow server under Xvfb on loopback,
// with NLA and a SAM file, and the launcher starting the real xfreerdp, which
// can only have the password from its standard input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "rdp/freerdp_client.hpp"
#include "rdp/rdp_launcher.hpp"
#include "keyring_fixture.hpp"
#include "rdp_stand_in.hpp"

extern char** environ;

namespace qel::rdp {
namespace {

using namespace std::chrono_literals;
using test::read_file;
namespace fs = std::filesystem;

constexpr const char* kUser = "qeluser";
constexpr const char* kPassword = "Rdp-Pa55!-ümlaut";

bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

// Child processes of this test whose command is `name`.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const auto close_paren = stat.rfind(')');
    const auto open_paren = stat.find('(');
    if (close_paren == std::string::npos || open_paren == std::string::npos) continue;
    const std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    // After ") " come the state and the parent's id.
    const int ppid = std::atoi(stat.c_str() + close_paren + 4);
    if (comm == name && ppid == getpid()) found.push_back(std::stoi(pid));
  }
  return found;
}

// The shadow server (tests/support/rdp-shadow-server.sh), stopped on destruction.
class ShadowServer {
 public:
  ShadowServer() {
    char pattern[] = "/tmp/qel-rdp-server.XXXXXX";
    dir_ = mkdtemp(pattern);
    port_ = free_port();
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string port = std::to_string(port_);
    const char* argv[] = {QEL_RDP_SHADOW_SERVER, port.c_str(), kUser, dir_.c_str(), nullptr};
    const int rc = posix_spawn(&pid_, QEL_RDP_SHADOW_SERVER, &actions, nullptr,
                               const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
      pid_ = -1;
      close(in[1]);
      close(out[0]);
      return;
    }
    const std::string line = std::string(kPassword) + "\n";
    (void)!write(in[1], line.data(), line.size());
    close(in[1]);
    // "ready :<display>"; the script gives up by itself within about 20 s.
    std::string ready;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') ready += c;
    close(out[0]);
    if (ready.starts_with("ready ")) display_ = ready.substr(6);
  }
  ~ShadowServer() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  bool ready() const { return !display_.empty(); }
  const std::string& display() const { return display_; }
  int port() const { return port_; }
  std::string log() const { return read_file(dir_ + "/shadow.log"); }

 private:
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
  std::string display_;
};

class RealRdpLoginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::inside_private_keyring())
      GTEST_SKIP() << "needs a private keyring: run through tests/support/with-keyring.sh";
    for (const char* tool : {"xfreerdp", "freerdp-shadow-cli", "Xvfb", "openssl", "ss"})
      if (!on_path(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
  }

  static FreeRdpClient& client() {
    static auto* c = new FreeRdpClient(ClientOutput::inherit);
    return *c;
  }
  static Result<void> launch(RdpRequest request) {
    return open_rdp(
        std::move(request), [](std::string_view) { return SavedPasswordRead{}; }, client());
  }

  RdpRequest request(int port, const std::string& password) {
    RdpRequest r;
    r.host = "127.0.0.1";
    r.port = static_cast<std::uint16_t>(port);
    r.username = kUser;
    r.password = Secret(password);
    return r;
  }

  template <class Predicate>
  static bool within(std::chrono::milliseconds limit, Predicate done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (done()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return done();
  }
};

TEST_F(RealRdpLoginTest, ClientLogsInWithThePasswordFromItsPipe) {
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  setenv("DISPLAY", server.display().c_str(), 1);

  const auto started = std::chrono::steady_clock::now();
  auto opened = launch(request(server.port(), kPassword));
  ASSERT_TRUE(opened.ok()) << opened.error();

  // Logged in: the server got past NLA and finished the connection sequence.
  const bool logged_in = within(30s, [&] {
    const std::string log = server.log();
    return log.find("client authentication failure") != std::string::npos ||
           log.find("synchronize_event") != std::string::npos;
  });
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(logged_in) << "no login within 30 s; server log:\n" << server.log();
  ASSERT_EQ(server.log().find("client authentication failure"), std::string::npos) << server.log();
  std::cout << "[ figures  ] launch to logged-in session: "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  // The client runs with nothing of the password on its command line, in its
  // environment or in the keyring.
  const auto clients = children_named("xfreerdp");
  ASSERT_EQ(clients.size(), 1u);
  EXPECT_FALSE(test::remote_desktop_items_present());
  for (const char* file : {"cmdline", "environ"}) {
    const std::string content = read_file("/proc/" + std::to_string(clients[0]) + "/" + file);
    EXPECT_FALSE(content.empty());
    EXPECT_EQ(content.find("Pa55"), std::string::npos) << file;
  }

  // The user closes the client, which leaves nothing behind.
  kill(clients[0], SIGTERM);
  EXPECT_TRUE(within(15s, [&] { return children_named("xfreerdp").empty(); }));
  EXPECT_FALSE(test::remote_desktop_items_present());
}

TEST_F(RealRdpLoginTest, WrongPasswordIsRefusedByTheServer) {
  // The control for the test above: the server really checks the password.
  ShadowServer server;
  ASSERT_TRUE(server.ready()) << "the RDP test server did not start";
  setenv("DISPLAY", server.display().c_str(), 1);

  ASSERT_TRUE(launch(request(server.port(), "not-the-password")).ok());
  EXPECT_TRUE(within(30s, [&] {
    return server.log().find("client authentication failure") != std::string::npos;
  })) << server.log();
  // The client gives up by itself.
  EXPECT_TRUE(within(30s, [&] { return children_named("xfreerdp").empty(); }));
}

}  // namespace
}  // namespace qel::rdp
