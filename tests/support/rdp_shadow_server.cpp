/*
 * Runs the shadow server script as a child started with posix_spawn, giving it the port, the user
 * and a fresh temp directory. The password goes in on its stdin, and one "ready" line read from
 * its stdout gives the display. The log, the fingerprint and certificate renewal all work through
 * files and commands in that directory. The destructor sends SIGTERM, reaps the child and removes
 * the directory.
 */
#include "rdp_shadow_server.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "rdp_stand_in.hpp"

extern char** environ;

namespace qel::test {

namespace fs = std::filesystem;

namespace {

// Binds port 0 on loopback so the kernel picks a port, then closes the socket and returns the
// number.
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

std::string run_for_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace

ShadowServer::ShadowServer() {
  char pattern[] = "/tmp/qel-rdp-server.XXXXXX";
  dir_ = mkdtemp(pattern);
  port_ = free_port();
  int in[2];
  int out[2];
  // Both pipes are close-on-exec, so only the dup2 copies on descriptors 0 and 1 reach the child.
  // If no pipe can be made, no child starts and ready() stays false.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  const std::string port = std::to_string(port_);
  const char* argv[] = {QEL_RDP_SHADOW_SERVER, port.c_str(), kShadowUser, dir_.c_str(), nullptr};
  const int rc = posix_spawn(&pid_, QEL_RDP_SHADOW_SERVER, &actions, nullptr,
                             const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copies of the child's ends closed, the read below sees end of file if the
  // child exits before writing a line.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    pid_ = -1;
    close(in[1]);
    close(out[0]);
    return;
  }
  const std::string line = std::string(kShadowPassword) + "\n";
  (void)!write(in[1], line.data(), line.size());
  // Closing the write end gives the script end of file after the password line.
  close(in[1]);
  // "ready :<display>"; the script gives up by itself within about 20 s.
  std::string ready;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') ready += c;
  close(out[0]);
  if (ready.starts_with("ready ")) display_ = ready.substr(6);
}

ShadowServer::~ShadowServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string ShadowServer::log() const {
  return read_file(dir_ + "/shadow.log");
}

std::size_t ShadowServer::refused_logins() const {
  const std::string text = log();
  std::size_t count = 0;
  for (auto at = text.find("client authentication failure"); at != std::string::npos;
       at = text.find("client authentication failure", at + 1))
    ++count;
  return count;
}

std::string ShadowServer::fingerprint() const {
  const std::string shown = run_for_output("openssl x509 -noout -fingerprint -sha256 -in " + dir_ +
                                           "/config/freerdp/shadow/shadow.crt");
  const auto equals = shown.find('=');
  // The text after '=' is kept and given the "SHA256:" prefix; output without an '=' is returned
  // unchanged.
  return equals == std::string::npos ? shown : "SHA256:" + shown.substr(equals + 1);
}

void ShadowServer::new_certificate() const {
  run_for_output(std::string(QEL_RDP_SHADOW_SERVER) + " --new-certificate " + dir_);
}

}  // namespace qel::test
