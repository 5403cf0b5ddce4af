#pragma once

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/os/fd.hpp"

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
  // "NAME=value" entries that replace or add to this program's environment.
  std::vector<std::string> environment;
};

struct SpawnedChild {
  pid_t pid = -1;
  int error = 0;  // errno of a failed start
};

// Starts the program (an absolute path) with default signal handling and an empty
// signal mask, whatever this program has set for itself.
SpawnedChild spawn_child(const std::string& path, std::span<const char* const> argv,
                         const ChildSetup& setup);

// How a child ended: its exit code, or the signal that ended it.
struct ChildExit {
  bool signaled = false;
  int code = 0;  // the exit code, or the signal number when signaled
};

// Whether this process started the child in a session of its own, to outlive
// this program (a Remote Desktop client); the exit waits for none of those.
bool is_detached_child(pid_t pid);

// Waits without time limit for the child's end; nothing when the wait fails.
std::optional<ChildExit> wait_child(pid_t pid);

// The child's end if it has ended, without waiting. `failed` is set when the
// child cannot be waited for (it is not, or no longer, this program's child).
struct ChildPoll {
  std::optional<ChildExit> exit;
  bool failed = false;
};
ChildPoll poll_child(pid_t pid);

// Opens a pipe whose two ends are closed on exec.
bool open_pipe(int ends[2]);

// Opens a pseudo-terminal: ends[0] the controlling side, ends[1] the terminal
// side, both closed on exec; the terminal never becomes this program's
// controlling terminal. Output a child writes to the terminal side is not held
// back in its buffers as it would be through a pipe. Reading the controlling
// side fails with EIO once every holder of the terminal side has closed it.
bool open_pseudo_terminal(int ends[2]);

// Writes all bytes; a reader that has gone must not raise SIGPIPE in this
// program. False when not everything was written.
bool write_all_to_pipe(int fd, const char* data, std::size_t size);

}  // namespace qel::os
