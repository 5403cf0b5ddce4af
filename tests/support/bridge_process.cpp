/*
 * Runs the bridge binary as a child process and speaks its JSON-lines protocol over two pipes: the
 * child's standard input and standard output. The constructor merges the environment, spawns the
 * child and starts a reader thread. read_loop splits output into lines and files each one under
 * mutex_: into lines_, events_ (with a parallel event_taken_ flag), answers_ keyed by integer id,
 * or garbage_. It then notifies changed_. send draws ids under the same mutex, and wait_answer and
 * wait_event sleep on changed_ until their item arrives, output closes or the timeout passes. The
 * destructor closes input, waits for exit (killing the child after 10 s), then joins the reader.
 */
#include "bridge_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qel::test {

// A non-empty QEL_TEST_BRIDGE wins. Otherwise the path comes from QEL_BRIDGE_PATH, which the build
// must define.
std::string BridgeProcess::binary_path() {
  // The Windows build's tests drive qel-bridge.exe under Wine through the same
  // protocol: scripts/test-windows.sh names a launcher for it here.
  if (const char* other = std::getenv("QEL_TEST_BRIDGE"); other != nullptr && *other != '\0')
    return other;
  return QEL_BRIDGE_PATH;
}

bool running_as_root() {
  // The effective user id is what decides root here.
  return geteuid() == 0;
}

BridgeProcess::BridgeProcess(std::vector<std::string> extra_env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps these pipe ends out of the child, apart from the two that dup2 installs as its
  // stdin and stdout.
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");

  // Drops each inherited entry whose name before '=' matches an extra, then appends all extras.
  // For example, extra "HOME=/x" replaces the test's HOME, while a new name is simply added.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& extra : extra_env)
      if (extra.substr(0, extra.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& extra : extra_env) env.push_back(extra);
  std::vector<char*> envp;
  // envp points into env's strings, so env must outlive the spawn; both are locals of this
  // constructor.
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard error gets no action, so the child inherits the test's own.
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  std::string path = binary_path();
  char* argv[] = {path.data(), nullptr};
  // posix_spawn returns an error number rather than setting errno, hence strerror(rc) below.
  const int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends so that reads see end of file once the child's stdout
  // closes. Closing to_child_ is then the only thing that gives the child end of input.
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start qel-bridge: " + std::string(std::strerror(rc)));
  }
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
  // The reader starts only after both descriptors are stored, since it reads from_child_ through
  // this.
  reader_ = std::thread([this] { read_loop(); });
}

BridgeProcess::~BridgeProcess() {
  // Closing input asks the child to finish. A child still running after 10 s is killed and reaped.
  // The reader is joined before from_child_ is closed, so it never reads a closed descriptor.
  close_input();
  if (!wait_exit(10s)) {
    kill(pid_, SIGKILL);
    wait_exit(10s);
  }
  if (reader_.joinable()) reader_.join();
  if (from_child_ >= 0) close(from_child_);
}

void BridgeProcess::read_loop() {
  std::string pending;
  // pending carries a partial line from one read to the next. A line sent in pieces is parsed only
  // once its newline arrives.
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(from_child_, buffer, sizeof buffer);
    // A read cut short by a signal is retried; end of file or any other error ends the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t newline;
    while ((newline = pending.find('\n')) != std::string::npos) {
      std::string line = pending.substr(0, newline);
      pending.erase(0, newline + 1);
      // With exceptions off, bad JSON yields a discarded value instead of throwing.
      auto value = nlohmann::json::parse(line, nullptr, false);
      std::lock_guard lock(mutex_);
      // Valid JSON that is not an object, such as a bare number, also counts as garbage.
      if (value.is_discarded() || !value.is_object()) {
        garbage_.push_back(line);
      } else {
        lines_.push_back(value);
        // An "event" key wins over "id". Objects with neither key are kept only in lines_, and a
        // repeated id overwrites the earlier answer.
        if (value.contains("event")) {
          events_.push_back(value);
          event_taken_.push_back(false);
        } else if (value.contains("id") && value["id"].is_number_integer()) {
          answers_[value["id"].get<int>()] = value;
        }
      }
      changed_.notify_all();
    }
  }
  std::lock_guard lock(mutex_);
  // Text left without a final newline when output ends is reported as garbage.
  if (!pending.empty()) garbage_.push_back(pending);
  // Setting this wakes every waiter so none sleeps out its full timeout once the child is gone.
  output_closed_ = true;
  changed_.notify_all();
}

int BridgeProcess::send(const std::string& cmd, const nlohmann::json& args) {
  int id;
  {
    std::lock_guard lock(mutex_);
    // The id is drawn under the lock so concurrent senders get distinct ids; the write happens
    // outside it.
    id = next_id_++;
  }
  send_raw(nlohmann::json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
  return id;
}

void BridgeProcess::send_raw(const std::string& line) {
  write_raw(line + "\n");
}

void BridgeProcess::write_raw(const std::string& data) {
  std::size_t done = 0;
  // Loops over partial writes. A write that reports 0 or fails (other than EINTR) means the
  // child's input is gone.
  while (done < data.size()) {
    const ssize_t n = write(to_child_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("qel-bridge input closed");
    done += static_cast<std::size_t>(n);
  }
}

std::optional<nlohmann::json> BridgeProcess::wait_answer(int id,
                                                         std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Wakes when the answer is filed or output has closed. got is false only on timeout.
  const bool got =
      changed_.wait_for(lock, timeout, [&] { return answers_.count(id) > 0 || output_closed_; });
  // Closed output without this id also yields nothing. Answers are never removed, so the same id
  // can be awaited again.
  if (!got || answers_.count(id) == 0) return std::nullopt;
  return answers_[id];
}

nlohmann::json BridgeProcess::call(const std::string& cmd, const nlohmann::json& args,
                                   std::chrono::milliseconds timeout) {
  auto answer = wait_answer(send(cmd, args), timeout);
  return answer ? *answer : nlohmann::json{{"timeout", true}};
}

std::optional<nlohmann::json> BridgeProcess::wait_event(
    const std::function<bool(const nlohmann::json&)>& match, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<nlohmann::json> found;
  // Each wakeup rescans all events from the start under the lock and marks the first untaken match
  // as taken. Two waiters therefore never get the same event. found stays empty on timeout or when
  // output closes first.
  changed_.wait_for(lock, timeout, [&] {
    for (std::size_t i = 0; i < events_.size(); ++i) {
      if (!event_taken_[i] && match(events_[i])) {
        event_taken_[i] = true;
        found = events_[i];
        return true;
      }
    }
    return output_closed_;
  });
  return found;
}

std::vector<nlohmann::json> BridgeProcess::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<nlohmann::json> BridgeProcess::lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> BridgeProcess::garbage() const {
  std::lock_guard lock(mutex_);
  return garbage_;
}

void BridgeProcess::close_input() {
  if (to_child_ >= 0) {
    close(to_child_);
    to_child_ = -1;
  }
}

std::optional<int> BridgeProcess::wait_exit(std::chrono::milliseconds timeout) {
  // The cached status matters because a reaped child cannot be waited for twice.
  if (exit_status_) return exit_status_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      // Death by signal is reported as 128 plus the signal number; for example SIGKILL (9) gives
      // 137.
      exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_status_;
    }
    // Any waitpid error other than EINTR, such as no such child, ends the wait with nothing.
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace qel::test
