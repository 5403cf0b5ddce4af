/*
 * Starts, tracks and reaps child processes on Linux through posix_spawn. spawn_child builds the
 * child's argv, environment, descriptor redirections and signal state, and records children
 * started in a new session in the detached set. is_detached_child consults that set, and
 * wait_child removes a pid from it once the child is reaped. find_program resolves names through
 * PATH the way a shell would. The pipe and pseudo-terminal openers return close-on-exec
 * descriptors, and write_all_to_pipe writes without letting SIGPIPE reach the process.
 */
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <string_view>
#include <vector>

#include "common/os/child_process.hpp"

extern char** environ;

namespace qel::os {

namespace {

// Needs a regular file that access() reports executable, so directories and unreadable paths give
// false.
bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns the two posix_spawn objects, so every return from spawn_child destroys them.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
};

// Children started in a session of their own. Only this process's own spawns
// count: the web engine starts its helper processes in sessions of their own
// too, and the exit must wait for those (they write the page's storage).
std::mutex detached_mutex;
// Guarded by detached_mutex; it holds pids of new_session spawns until wait_child reaps them.
std::set<pid_t> detached;

}  // namespace

bool is_detached_child(pid_t pid) {
  std::lock_guard lock(detached_mutex);
  return detached.count(pid) != 0;
}

std::optional<std::string> find_program(const std::string& name) {
  // As in a shell, a name with a slash bypasses PATH, and a relative one is taken from the working
  // directory.
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    // For example, PATH "/usr/bin::/bin" tries "/usr/bin/x", then "./x", then "/bin/x"; the last
    // entry has no colon and ends the search.
    const auto colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

SpawnedChild spawn_child(const std::string& path, std::span<const char* const> argv,
                         const ChildSetup& setup) {
  // posix_spawn needs argv ended by a null pointer, which the span does not hold.
  std::vector<const char*> args(argv.begin(), argv.end());
  args.push_back(nullptr);

  SpawnSetup spawn;
  const int redirected[] = {setup.stdin_fd, setup.stdout_fd, setup.stderr_fd};
  // dup2 clears close-on-exec on targets 0 to 2, so redirected ends survive exec even when opened
  // with O_CLOEXEC.
  for (int target = 0; target < 3; ++target)
    if (redirected[target] >= 0)
      posix_spawn_file_actions_adddup2(&spawn.actions, redirected[target], target);
  // File actions run in order, so sources above stderr are duplicated before this closes every
  // descriptor above 2 in the child.
  posix_spawn_file_actions_addclosefrom_np(&spawn.actions, STDERR_FILENO + 1);

  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&spawn.attributes, &none);
  posix_spawnattr_setsigdefault(&spawn.attributes, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (setup.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&spawn.attributes, flags);

  // The environment: this program's, with the setup's entries replacing those of
  // the same name.
  std::vector<const char*> env;
  // Setup entries come first, and inherited entries of the same name are skipped below.
  for (const std::string& entry : setup.environment) env.push_back(entry.c_str());
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view existing(*e);
    // The name keeps its "=", so "PATH=" does not match a "PATHX=" entry. For example, an
    // inherited "PATH=/bin" is dropped when the setup holds "PATH=/opt".
    const auto name = existing.substr(0, existing.find('=') + 1);
    bool replaced = false;
    for (const std::string& entry : setup.environment)
      if (entry.starts_with(name)) replaced = true;
    if (!replaced) env.push_back(*e);
  }
  env.push_back(nullptr);

  SpawnedChild child;
  child.error =
      posix_spawn(&child.pid, path.c_str(), &spawn.actions, &spawn.attributes,
                  const_cast<char* const*>(args.data()), const_cast<char* const*>(env.data()));
  // posix_spawn returns the error number itself rather than setting errno.
  if (child.error != 0) {
    child.pid = -1;
  } else if (setup.new_session) {
    std::lock_guard lock(detached_mutex);
    // Recorded under the lock, since is_detached_child may run on other threads.
    detached.insert(child.pid);
  }
  return child;
}

namespace {

std::optional<ChildExit> exit_of(int status) {
  if (WIFEXITED(status)) return ChildExit{false, WEXITSTATUS(status)};
  if (WIFSIGNALED(status)) return ChildExit{true, WTERMSIG(status)};
  return std::nullopt;
}

}  // namespace

std::optional<ChildExit> wait_child(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    // Retried on EINTR; any other failure, such as a pid that is not a child, gives nothing.
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  {
    std::lock_guard lock(detached_mutex);
    // Erased only when actually reaped, because after that the pid may be reused by another
    // process.
    if (r == pid) detached.erase(pid);
  }
  if (r != pid) return std::nullopt;
  return exit_of(status);
}

ChildPoll poll_child(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means still running: no exit and not failed.
  if (r == 0) return {};
  if (r != pid) return {std::nullopt, true};
  const auto exit = exit_of(status);
  return {exit, !exit.has_value()};
}

bool open_pipe(int ends[2]) {
  // pipe2 sets close-on-exec atomically, so a child spawned concurrently on another thread never
  // inherits these ends.
  return ::pipe2(ends, O_CLOEXEC) == 0;
}

bool open_pseudo_terminal(int ends[2]) {
  // Fd closes the controlling side on each failure return, until release hands it to the caller.
  Fd control(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!control.is_open() || ::grantpt(control.get()) != 0 || ::unlockpt(control.get()) != 0)
    return false;
  char name[64];
  if (::ptsname_r(control.get(), name, sizeof name) != 0) return false;
  // O_NOCTTY keeps the terminal side from becoming this process's controlling terminal.
  const int terminal = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return false;
  ends[0] = control.release();
  ends[1] = terminal;
  return true;
}

bool write_all_to_pipe(int fd, const char* data, std::size_t size) {
  // Blocked for this thread only, and a pending SIGPIPE is consumed afterwards.
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  // Only the calling thread's mask changes, so a SIGPIPE raised by its own write stays pending
  // instead of being delivered.
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool broken = false;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      // EPIPE means the reader has gone and a SIGPIPE is now pending; any other error just stops
      // the loop.
      broken = errno == EPIPE;
      break;
    }
    // Partial writes advance and continue until everything is written.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (broken) {
    const timespec no_wait{0, 0};
    // Drains the pending SIGPIPE with a zero timeout, so restoring the mask does not deliver it.
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // True only when every byte went out; a size of zero gives true.
  return size == 0;
}

}  // namespace qel::os
