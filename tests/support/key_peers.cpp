/*
 * Sets up the peers for SSH key tests, each working in its own /tmp folder that its destructor
 * removes with rm -rf. KeyFolder makes key pairs with ssh-keygen. SshAgent runs ssh-agent in the
 * foreground on a socket in its folder and waits until ssh-add can list it. TinysshServer binds a
 * loopback port itself, then forks a listener that starts one tinysshd per accepted connection,
 * with the socket as its stdin and stdout. path_for_program rewrites Unix paths into drive form
 * when QEL_TEST_WINDOWS_PATHS is set.
 */
#include "key_peers.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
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

// Makes "/tmp/<prefix>-XXXXXX"; mkdtemp fills in the X's inside the string's own buffer.
std::string make_folder(const char* prefix) {
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Text without a newline is returned whole.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// Ends a child of ours and waits for it.
void stop_child(pid_t pid, int signal_number) {
  // A non-positive pid means there is no child to end.
  if (pid <= 0) return;
  ::kill(pid, signal_number);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

// The fingerprint ssh-keygen gives for a public key line.
std::string fingerprint_of(const std::string& folder, const std::string& public_line) {
  // Writes the line to fingerprint.pub in the folder, replacing any earlier one, because
  // ssh-keygen -l reads a file.
  const std::string file = folder + "/fingerprint.pub";
  std::ofstream(file) << public_line << "\n";
  const auto listed = run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", file}, "", true);
  std::istringstream words(listed.output);
  std::string bits, fingerprint;
  // The first word is the bit count; the second is the fingerprint.
  words >> bits >> fingerprint;
  return fingerprint;
}

}  // namespace

KeyFolder::KeyFolder() : dir_(make_folder("qel-keys")) {}

KeyFolder::~KeyFolder() {
  run_command({"rm", "-rf", dir_});
}

KeyFolder::Key KeyFolder::make(const std::string& name, const std::string& type,
                               const std::string& passphrase, bool pem) const {
  const std::string path = dir_ + "/" + name;
  // -N sets the passphrase (empty means an unprotected key), -C tags the key "qel-test-<name>",
  // and -q silences progress output.
  std::vector<std::string> argv = {"ssh-keygen",       "-q", "-t", type, "-N", passphrase, "-C",
                                   "qel-test-" + name, "-f", path};
  // Asks for the older PEM private key format instead of ssh-keygen's default.
  if (pem) {
    argv.push_back("-m");
    argv.push_back("PEM");
  }
  if (run_command(argv, "", true).status != 0)
    throw std::runtime_error("ssh-keygen failed for " + name);
  // Returns the private key path and the first line of the .pub file, the public key line.
  return {path, first_line(read_all(path + ".pub"))};
}

bool program_is_windows() {
  const char* windows = std::getenv("QEL_TEST_WINDOWS_PATHS");
  return windows != nullptr && *windows != '\0';
}

std::string path_for_program(const std::string& unix_path) {
  if (!program_is_windows()) return unix_path;
  // Prefixes the Z: drive and turns slashes into backslashes; for example "/tmp/k/id" becomes
  // "Z:\tmp\k\id".
  std::string windows = "Z:" + unix_path;
  for (char& c : windows)
    if (c == '/') c = '\\';
  return windows;
}

SshAgent::SshAgent() : dir_(make_folder("qel-agent")), socket_(dir_ + "/agent.sock") {
  // -d: in the foreground, writing each request it serves to its log.
  std::vector<std::string> args = {"/usr/bin/ssh-agent", "-d", "-a", socket_};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // It prints the shell lines to set the variable; the test knows them already.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string log_file = dir_ + "/log";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_file.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start ssh-agent");
  // Ready once its socket answers a listing (an empty agent exits 1, a missing one 2).
  for (int attempt = 0; attempt < 200; ++attempt) {
    // env sets SSH_AUTH_SOCK for ssh-add alone. Polling runs up to 200 × 25 ms, about 5 s.
    if (run_command({"env", "SSH_AUTH_SOCK=" + socket_, "ssh-add", "-l"}, "", true).status == 1)
      return;
    std::this_thread::sleep_for(25ms);
  }
  throw std::runtime_error("ssh-agent did not start");
}

SshAgent::~SshAgent() {
  stop_child(pid_, SIGTERM);
  run_command({"rm", "-rf", dir_});
}

std::string SshAgent::log() const {
  return read_all(dir_ + "/log");
}

void SshAgent::add(const std::string& key_path) const {
  if (run_command({"env", "SSH_AUTH_SOCK=" + socket_, "ssh-add", "-q", key_path}, "", true)
          .status != 0)
    throw std::runtime_error("ssh-add failed for " + key_path);
}

TinysshServer::TinysshServer() : dir_(make_folder("qel-tinysshd")) {
  // tinysshd-makekey writes the server's key folder that tinysshd and tinysshd-printkey later
  // read.
  if (run_command({"/usr/sbin/tinysshd-makekey", dir_ + "/keys"}, "", true).status != 0)
    throw std::runtime_error("tinysshd-makekey failed");
  // Bound here, so the port is known and taken before the listener runs.
  const int listening = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // The address is zeroed, so binding asks for port 0 and the kernel picks one; getsockname then
  // reads the chosen port back.
  if (listening < 0 || ::bind(listening, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listening, 8) != 0 ||
      ::getsockname(listening, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no loopback port for tinysshd");
  port_ = ntohs(address.sin_port);
  const std::string keys = dir_ + "/keys";
  const std::string log_file = dir_ + "/log";
  listener_ = ::fork();
  if (listener_ < 0) throw std::runtime_error("fork failed");
  // The child never leaves this loop; only the destructor's signal to its group ends it.
  if (listener_ == 0) {
    // The listener and every connection's tinysshd form one process group, ended
    // together by the parent.
    ::setpgid(0, 0);
    ::signal(SIGCHLD, SIG_IGN);  // connections are not waited for
    for (;;) {
      const int connection = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
      // A failed accept is simply retried.
      if (connection < 0) continue;
      if (::fork() == 0) {
        // tinysshd waits for its own children: give it the defaults back.
        ::signal(SIGCHLD, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(connection, STDIN_FILENO);
        ::dup2(connection, STDOUT_FILENO);
        // Every connection appends to the same log file.
        const int log = ::open(log_file.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
        ::dup2(log, STDERR_FILENO);
        ::execl("/usr/sbin/tinysshd", "tinysshd", "-v", keys.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
      }
      ::close(connection);
    }
  }
  ::setpgid(listener_, listener_);
  ::close(listening);
}

TinysshServer::~TinysshServer() {
  if (listener_ > 0) {
    ::kill(-listener_, SIGTERM);
    int status = 0;
    ::waitpid(listener_, &status, 0);
  }
  run_command({"rm", "-rf", dir_});
}

std::string TinysshServer::log() const {
  return read_all(dir_ + "/log");
}

std::string TinysshServer::fingerprint() const {
  // The first line tinysshd-printkey prints is taken as a public key line and fingerprinted with
  // ssh-keygen.
  const auto printed = run_command({"/usr/sbin/tinysshd-printkey", dir_ + "/keys"}, "", true);
  return fingerprint_of(dir_, first_line(printed.output));
}

}  // namespace qel::test
