#include "credentials/freerdp_client.hpp"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "common/secret.hpp"
#include "credentials/password_blob.hpp"
#include "credentials/rdp_rules.hpp"
#include "credentials/store_error_text.hpp"

extern char** environ;

namespace qel::credentials {

namespace {

// "<system message> (os error N)", the message without trailing blanks.
std::string system_error_text(int code) {
  char buffer[256];
  std::string message = strerror_r(code, buffer, sizeof buffer);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\n' ||
                              message.back() == '\r' || message.back() == '\t'))
    message.pop_back();
  return message + " (os error " + std::to_string(code) + ")";
}

RdpStart failed(std::string text, bool not_found = false) {
  return {nullptr, RdpStartFailure{not_found, std::move(text)}};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The program's path as the shell would find it on PATH (an empty entry is the
// working directory), without running a shell; a name with a slash is taken as is.
std::optional<std::string> find_program(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes all bytes to the pipe. A client that has already ended closed its end:
// that must not raise SIGPIPE in this program, so the signal is blocked for this
// thread and a pending one consumed.
void write_to_pipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_only;
  sigset_t previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool broken = false;
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      broken = errno == EPIPE;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  if (broken) {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_only, nullptr, &no_wait) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

class FreeRdpProcess final : public RdpProcess {
 public:
  explicit FreeRdpProcess(pid_t pid) : pid_(pid) {}
  std::optional<int> wait() override {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != pid_) return std::nullopt;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return std::nullopt;
  }

 private:
  pid_t pid_;
};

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

}  // namespace

FreeRdpClient::FreeRdpClient(CredentialStore& store, ClientOutput output, std::string program)
    : store_(store), output_(output), program_(std::move(program)) {}

RdpStart FreeRdpClient::start(std::string_view server_address, bool fullscreen) {
  const auto path = find_program(program_);
  if (!path) return failed("program not found", true);

  // Like mstsc.exe, the client takes its login from the "TERMSRV/" credential.
  StoreRead read = store_.read(CredentialKind::domain_password, rdp_target_name(server_address));
  if (read.error) return failed(store_error_text(*read.error));
  auto password = decode_password_blob(read.credential->blob.view());
  if (!password) return failed(std::string(kBadEncodingText));
  // The client reads one line: a line feed or a NUL would cut the password short
  // and log in with the wrong one.
  if (password->view().find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos)
    return failed("the password holds a line break or a NUL, which FreeRDP cannot read");

  const std::string address_arg = "/v:" + std::string(server_address);
  const std::string user_arg = "/u:" + read.credential->user;
  std::vector<const char*> argv = {program_.c_str(), address_arg.c_str(), user_arg.c_str(),
                                   "/from-stdin", "/cert:tofu"};
  if (fullscreen) argv.push_back("/f");
  argv.push_back(nullptr);

  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return failed(system_error_text(errno));
  Fd read_end(ends[0]);
  Fd write_end(ends[1]);

  SpawnSetup setup;
  posix_spawn_file_actions_adddup2(&setup.actions, read_end.get(), STDIN_FILENO);
  if (output_ == ClientOutput::to_stderr)
    posix_spawn_file_actions_adddup2(&setup.actions, STDERR_FILENO, STDOUT_FILENO);
  // Nothing of this program (sockets, other pipes) leaks into the client.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);
  // Its own session: no controlling terminal to prompt on, and the terminal's
  // signals do not reach it. Default signal handling and an empty mask, whatever
  // this program has set for itself.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&setup.attributes, &none);
  posix_spawnattr_setsigdefault(&setup.attributes, &all);
  posix_spawnattr_setflags(&setup.attributes,
                           POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attributes,
                                  const_cast<char* const*>(argv.data()), environ);
  if (spawned != 0) return failed(system_error_text(spawned));
  read_end.reset();

  std::string line(password->view());
  line += '\n';
  password->wipe_now();
  write_to_pipe(write_end.get(), line.data(), line.size());
  wipe(line);
  write_end.reset();
  return {std::make_unique<FreeRdpProcess>(pid), std::nullopt};
}

}  // namespace qel::credentials
