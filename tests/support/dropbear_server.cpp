/*
 * Runs a dropbear SSH server for tests in a fresh /tmp folder holding its host key, public key,
 * pid file and log. The constructor makes the key with dropbearkey and saves the OpenSSH-form
 * public line. It then tries up to ten free loopback ports, where start spawns dropbear and polls
 * until it accepts a connection or exits. stop sends SIGTERM and reaps the process, and the
 * destructor also removes the folder. run_command and free_loopback_port come from the OpenSSH
 * fixture's header.
 */
#include "dropbear_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "ssh_server.hpp"

extern char** environ;

namespace qel::test {

using namespace std::chrono_literals;

namespace {

bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

DropbearServer::DropbearServer(const std::string& key_type) {
  // mkdtemp replaces the XXXXXX in place, so the array then holds the folder's name.
  char dir_template[] = "/tmp/qel-dropbear-XXXXXX";
  if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = dir_template;
  if (run_command({"dropbearkey", "-t", key_type, "-f", dir_ + "/host_key"}, "", true).status != 0)
    throw std::runtime_error("dropbearkey failed for " + key_type);
  // The public key in OpenSSH's form, for ssh-keygen.
  const auto public_key = run_command({"dropbearkey", "-y", "-f", dir_ + "/host_key"}, "", true);
  // The -y output has other lines too; only the first line starting with "ssh-" or "ecdsa-" is
  // saved as host_key.pub.
  std::istringstream lines(public_key.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("ssh-", 0) == 0 || line.rfind("ecdsa-", 0) == 0) {
      std::ofstream(dir_ + "/host_key.pub") << line << "\n";
      break;
    }
  }
  // The port is free when chosen but may be taken before dropbear binds it. start then returns
  // false and another port is tried; after ten failures the log is thrown.
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = free_loopback_port();
    if (start()) return;
  }
  throw std::runtime_error("dropbear did not start; log:\n" + log());
}

DropbearServer::~DropbearServer() {
  stop();
  run_command({"rm", "-rf", dir_});
}

bool DropbearServer::start() {
  // The log is opened for appending, so every attempt's output collects in one file for the final
  // error.
  const std::string log_path = dir_ + "/dropbear.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // In the foreground (-F), logging to standard error (-E), no root logins (-w).
  std::vector<std::string> args = {"/usr/sbin/dropbear",
                                   "-F",
                                   "-E",
                                   "-w",
                                   "-r",
                                   dir_ + "/host_key",
                                   "-p",
                                   "127.0.0.1:" + std::to_string(port_),
                                   "-P",
                                   dir_ + "/dropbear.pid"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, hence the absolute program path in argv[0].
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start dropbear: " + std::string(std::strerror(rc)));

  // Readiness is polled every 10 ms for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // The child has already been reaped, so its pid is cleared and stop will not signal a reused
      // pid.
      pid_ = -1;
      return false;  // most likely the port was taken meanwhile
    }
    if (accepts_connections(port_)) return true;
    std::this_thread::sleep_for(10ms);
  }
  // A server still running but not accepting after 10 s is stopped and the attempt counts as
  // failed.
  stop();
  return false;
}

void DropbearServer::stop() {
  // A non-positive pid means no server is running, so a stop after a failed start, or a second
  // stop, does nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

std::string DropbearServer::fingerprint() const {
  auto shown = run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_ + "/host_key.pub"});
  std::istringstream words(shown.output);
  std::string bits, fingerprint;
  // ssh-keygen -l prints the bit count first, so the second word is the SHA256 fingerprint.
  words >> bits >> fingerprint;
  return fingerprint;
}

std::string DropbearServer::log() const {
  std::ifstream in(dir_ + "/dropbear.log", std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace qel::test
