#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>

namespace qel::os {

// The program's path as the shell would find it on PATH (an empty entry is the
// working directory), without running a shell; a name with a slash is taken as is.
std::optional<std::string> find_program(const std::string& name);

// How a child starts. Descriptors not named here are closed in the child, so
// nothing of this program (sockets, other pipes) leaks into it.
struct ChildSetup {
  int stdin_fd = -1;   // -1: inherit
  int stdout_fd = -1;  // -1: inherit
  int stderr_fd = -1;  // -1: inherit
  // A session of its own: no controlling terminal to prompt on, and the
  // terminal's signals do not reach it.
  bool new_session = true;
};

struct SpawnedChild {
  pid_t pid = -1;
  int error = 0;  // errno of a failed start
};

// Starts the program (an absolute path) with default signal handling and an empty
// signal mask, whatever this program has set for itself.
SpawnedChild spawn_child(const std::string& path, std::span<const char* const> argv,
                         const ChildSetup& setup);

// Waits without time limit for the child's end: its exit code, or 128 plus the
// signal that ended it; nothing when the wait fails.
std::optional<int> wait_child(pid_t pid);

// Opens a pipe whose two ends are closed on exec.
bool open_pipe(int ends[2]);

// Writes all bytes; a reader that has gone must not raise SIGPIPE in this
// program. False when not everything was written.
bool write_all_to_pipe(int fd, const char* data, std::size_t size);

// An owned descriptor, closed once.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() noexcept;

 private:
  int fd_;
};

}  // namespace qel::os
