/*
 * Starts Xvfb as a child with its standard streams on /dev/null and reads, through a pipe placed
 * on its descriptor 3, the display number it chose, from which name_ is formed; the destructor
 * terminates and reaps the child.
 */
#include "virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace qel::test {

VirtualDisplay::VirtualDisplay() {
  int number_pipe[2];
  // Without the pipe nothing is started and name_ stays empty.
  if (::pipe2(number_pipe, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Xvfb writes the number it took to descriptor 3.
  posix_spawn_file_actions_adddup2(&actions, number_pipe[1], 3);
  const char* argv[] = {"Xvfb",        "-displayfd", "3",   "-screen", "0",
                        "1024x768x24", "-nolisten",  "tcp", nullptr};
  const int rc =
      ::posix_spawnp(&pid_, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(number_pipe[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(number_pipe[0]);
    return;
  }
  // The number and a line feed once it accepts clients; bounded for a loaded machine.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{number_pipe[0], POLLIN, 0};
    // Polling in 200 ms steps lets the 30-second deadline be checked while Xvfb is silent.
    if (::poll(&p, 1, 200) <= 0) continue;
    char c;
    const ssize_t n = ::read(number_pipe[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Stops at the line feed, at end-of-file when Xvfb exits, or on a read error.
    if (n <= 0 || c == '\n') break;
    number += c;
  }
  ::close(number_pipe[0]);
  // Only a non-empty all-digit answer is used, so 99 gives :99; after a timeout name_ stays empty
  // while the running Xvfb is still stopped by the destructor.
  if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos)
    name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace qel::test
