#include "openssh_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace qel::bench {

// The script prints QEL_BENCH_PASSWORD and a newline, so the password never lands in the file
// itself. Mode 0700 leaves it executable by the owner only. A file already at that path is
// overwritten.
std::string write_askpass_script(const std::string& dir) {
  const std::string path = dir + "/askpass.sh";
  std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$QEL_BENCH_PASSWORD\"\n";
  ::chmod(path.c_str(), 0700);
  return path;
}

OpenSshClient::OpenSshClient(std::uint16_t port, const std::string& user,
                             const std::string& password, const std::string& askpass_script) {
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  // SSH_ASKPASS_REQUIRE=force makes ssh ask the helper even without a display.
  env.push_back("SSH_ASKPASS=" + askpass_script);
  env.push_back("SSH_ASKPASS_REQUIRE=force");
  // Only this child's environment holds the password, not this process's.
  env.push_back("QEL_BENCH_PASSWORD=" + password);
  // -F /dev/null ignores any user configuration. The host key check is off and known hosts go to
  // /dev/null, so each throwaway server's key is accepted and never stored. Password login only,
  // with one prompt, so a wrong password ends the attempt at once.
  std::vector<std::string> args = {"ssh",
                                   "-tt",
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "StrictHostKeyChecking=no",
                                   "-o",
                                   "UserKnownHostsFile=/dev/null",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-o",
                                   "PreferredAuthentications=password",
                                   "-o",
                                   "PubkeyAuthentication=no",
                                   "-o",
                                   "NumberOfPasswordPrompts=1",
                                   "-p",
                                   std::to_string(port),
                                   user + "@127.0.0.1"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  // stderr goes to /dev/null so that ssh's messages stay out of the bench's own output.
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own session: no controlling terminal to ask on.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  // posix_spawnp looks ssh up on PATH. rc is the error number itself, not -1 with errno set.
  const int rc = ::posix_spawnp(&pid_, "ssh", &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) throw std::runtime_error("cannot start ssh: " + std::string(std::strerror(rc)));
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
}

// The pipes are closed and SIGTERM sent before waitpid, so the destructor never waits on an ssh
// that keeps running.
OpenSshClient::~OpenSshClient() {
  ::close(to_child_);
  ::close(from_child_);
  ::kill(pid_, SIGTERM);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::string OpenSshClient::read_some(std::chrono::milliseconds limit) {
  pollfd p{from_child_, POLLIN, 0};
  // A timeout or poll error answers empty, the same as end of file. One call reads at most 64 KiB,
  // whatever is waiting.
  if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return {};
  char buffer[65536];
  const ssize_t n = ::read(from_child_, buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

void OpenSshClient::write(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(to_child_, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried. A write of zero bytes or any other error throws.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("ssh input closed");
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qel::bench
