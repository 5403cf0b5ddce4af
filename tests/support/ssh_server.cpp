/*
 * Creates throwaway peers for SSH tests by running system tools as child processes: run_command
 * spawns a program with piped input and output and reports its exit status, TestUser builds and
 * tears down a login account through useradd, chpasswd and userdel, and SshServer runs a private
 * sshd from a temporary directory holding its host key, config and log. The server's constructor
 * makes the key once, then repeatedly picks a port, writes the config and starts sshd until one
 * start reports listening. The destructor stops sshd by pid and removes the directory and any PAM
 * file of its own. Setup failures are thrown as std::runtime_error.
 */
#include "ssh_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace qel::test {

using namespace std::chrono_literals;

namespace {

// Each of the `length` characters comes from a separate draw of std::random_device reduced modulo
// 16, so for example length 6 gives six lowercase hex digits.
std::string random_hex(std::size_t length) {
  std::random_device device;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) out += kHex[device() % 16];
  return out;
}

// A missing or unreadable file yields an empty string, because the stream then has nothing to
// copy; log() and read_file() rely on that.
std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The inner block closes the stream before chmod runs, so the mode is set on the fully written
// file; only a failed write throws, and a failing chmod is not reported.
void write_whole_file(const std::string& path, const std::string& bytes, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

// Retries waitpid when a signal interrupts it and folds the outcome into one number: the exit code
// for a normal exit, otherwise 128 plus the signal number, so a SIGKILL gives 137.
int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Ends every process of a uid, by pid (the throwaway user's shells and sshd's
// per-connection children started for it).
void end_processes_of(uid_t uid) {
  // Up to 50 passes over /proc: the first 10 send SIGTERM and later ones SIGKILL, with a 20 ms
  // pause after each pass, so processes get about 200 ms to leave before being killed outright.
  for (int attempt = 0; attempt < 50; ++attempt) {
    bool found = false;
    if (DIR* proc = ::opendir("/proc")) {
      while (dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Only entries whose whole name is a positive number are processes; other /proc entries
        // such as self or sys are skipped.
        if (pid <= 0 || *end != '\0') continue;
        struct stat info {};
        const std::string path = std::string("/proc/") + entry->d_name;
        // The owner of a /proc/<pid> directory is the process's user, which is how processes of
        // this uid are recognised.
        if (::stat(path.c_str(), &info) == 0 && info.st_uid == uid) {
          found = true;
          ::kill(static_cast<pid_t>(pid), attempt < 10 ? SIGTERM : SIGKILL);
        }
      }
      ::closedir(proc);
    }
    // A pass that finds none of the user's processes ends the loop early; after 50 passes the
    // function returns without further notice.
    if (!found) return;
    std::this_thread::sleep_for(20ms);
  }
}

}  // namespace

// A port that is free on 127.0.0.1 right now (and, most likely, on ::1).
std::uint16_t free_loopback_port() {
  // Binding to port 0 (addr is zeroed) lets the kernel choose an unused port, which getsockname
  // reads back. The socket is closed before returning, so the port can be taken by someone else
  // before the caller binds it; the server constructors retry start-up with a new port for that
  // reason.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), size) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size) != 0) {
    ::close(fd);
    throw std::runtime_error("no free loopback port");
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

CommandResult run_command(const std::vector<std::string>& argv, const std::string& input,
                          bool quiet) {
  // Both pipes are close-on-exec, so the child keeps only the ends that dup2 installs as its
  // standard input and output; a stray copy of the write end in the child would keep the read loop
  // below from ever seeing end-of-file.
  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = argv;
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp searches PATH for the program and returns an error number instead of setting
  // errno, hence strerror(rc).
  const int rc = ::posix_spawnp(&pid, raw[0], &actions, nullptr, raw.data(), environ);
  // After this the parent closes the child's ends of both pipes, so once the child exits no writer
  // of out_pipe remains and the read loop ends on 0.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    throw std::runtime_error("cannot run " + argv[0] + ": " + std::strerror(rc));
  }
  // Small inputs only: written whole before reading the output.
  std::size_t done = 0;
  // A write error or a zero-byte write stops feeding; standard input is closed afterwards either
  // way, so the child always sees end-of-input.
  while (done < input.size()) {
    const ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in_pipe[1]);
  CommandResult result;
  char buffer[4096];
  // Reads until end-of-file, which comes when the child and anything it started have closed
  // standard output; only then is the child reaped.
  for (;;) {
    const ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(out_pipe[0]);
  result.status = wait_status(pid);
  return result;
}

TestUser::TestUser(const std::string& shell) {
  // The name joins a fixed prefix, the last five decimal digits of this process's id and six
  // random hex digits, so pid 1234567 gives qelt34567 followed by the hex.
  name_ = "qelt" + std::to_string(::getpid() % 100000) + random_hex(6);
  // A blank, punctuation and non-ASCII letters: the password travels as bytes.
  password_ = "Pw " + random_hex(12) + "-äß!";
  // useradd and chpasswd lock the account files; parallel tests may collide.
  for (int attempt = 0;; ++attempt) {
    // Up to 51 tries, 100 ms apart; the shell passed to the constructor becomes the account's
    // login shell.
    auto made = run_command({"useradd", "-m", "-s", shell, name_});
    if (made.status == 0) break;
    if (attempt >= 50) throw std::runtime_error("useradd failed for " + name_);
    std::this_thread::sleep_for(100ms);
  }
  for (int attempt = 0;; ++attempt) {
    // chpasswd reads name:password lines from standard input, so the blank and non-ASCII bytes of
    // the password pass through unchanged instead of being split as command-line words.
    if (run_command({"chpasswd"}, name_ + ":" + password_ + "\n").status == 0) break;
    if (attempt >= 50) throw std::runtime_error("chpasswd failed for " + name_);
    std::this_thread::sleep_for(100ms);
  }
  // The uid and home are taken from the account database after creation, since useradd chose them.
  passwd* entry = ::getpwnam(name_.c_str());
  if (entry == nullptr) throw std::runtime_error("user not found after useradd: " + name_);
  uid_ = entry->pw_uid;
  home_ = entry->pw_dir;
}

TestUser::~TestUser() {
  // Processes still running as the user are ended first so none outlives the account; after 50
  // failed userdel tries, 100 ms apart, the destructor gives up without throwing.
  end_processes_of(uid_);
  for (int attempt = 0; attempt < 50; ++attempt) {
    // Quiet: it complains about the mail spool these users never had.
    const int status = run_command({"userdel", "-r", "-f", name_}, "", true).status;
    // 0: removed; 6: no such user; 12: home could not be removed (user is gone).
    if (status == 0 || status == 6 || status == 12) return;
    std::this_thread::sleep_for(100ms);
  }
}

void TestUser::write_file(const std::string& relative, const std::string& bytes) const {
  // The relative path is joined to the home with a slash and not checked, so any subdirectory in
  // it must already exist.
  const std::string path = home_ + "/" + relative;
  write_whole_file(path, bytes, 0644);
  // A gid of -1 leaves the group unchanged and moves only the ownership to the user.
  if (::chown(path.c_str(), uid_, static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("chown failed for " + path);
}

std::string TestUser::read_file(const std::string& relative) const {
  return read_whole_file(home_ + "/" + relative);
}

// Any kind of entry counts, directories included, and stat follows symbolic links.
bool TestUser::file_exists(const std::string& relative) const {
  struct stat info {};
  return ::stat((home_ + "/" + relative).c_str(), &info) == 0;
}

// Order matters: the temporary directory must exist before the PAM link and host key are put into
// it, and each start attempt uses a fresh free port with the config rewritten for it.
SshServer::SshServer(std::vector<std::string> users, SshServerOptions options)
    : users_(std::move(users)), options_(std::move(options)) {
  ::mkdir("/run/sshd", 0755);  // sshd's privilege-separation directory
  char dir_template[] = "/tmp/qel-sshd-XXXXXX";
  // mkdtemp replaces the six X characters in place and creates the directory with owner-only
  // access.
  if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = dir_template;
  if (!options_.pam_stack.empty()) {
    // A random service name per server keeps parallel servers from sharing one file in /etc/pam.d.
    const std::string service = "qel-test-sshd-" + random_hex(10);
    std::string stack;
    for (const auto& line : options_.pam_stack) stack += line + "\n";
    pam_file_ = "/etc/pam.d/" + service;
    write_whole_file(pam_file_, stack, 0644);
    program_ = dir_ + "/" + service;
    // program_ is started instead of /usr/sbin/sshd, so the link's name is the one sshd takes as
    // its PAM service name.
    if (::symlink("/usr/sbin/sshd", program_.c_str()) != 0)
      throw std::runtime_error("cannot link " + program_);
  }
  make_host_key();
  // Ten tries: a port found free can be taken before sshd binds it, in which case start() fails
  // and another port is picked.
  for (int attempt = 0; attempt < 10; ++attempt) {
    port_ = free_loopback_port();
    write_config();
    if (start()) return;
  }
  // The log is read before the directory holding it is removed.
  const std::string failure = "sshd did not start; log:\n" + log();
  if (!pam_file_.empty()) ::unlink(pam_file_.c_str());
  run_command({"rm", "-rf", dir_});
  throw std::runtime_error(failure);
}

SshServer::~SshServer() {
  // Stopping first means sshd no longer uses the files removed next.
  stop();
  if (!pam_file_.empty()) ::unlink(pam_file_.c_str());
  run_command({"rm", "-rf", dir_});
}

void SshServer::make_host_key() {
  const std::string key = dir_ + "/host_key";
  ::unlink(key.c_str());
  ::unlink((key + ".pub").c_str());
  // Old key files are removed first so ssh-keygen finds no existing file to ask about; -N with an
  // empty string gives a key without a passphrase, which sshd can load unattended.
  if (run_command(
          {"ssh-keygen", "-q", "-t", options_.host_key_type, "-N", "", "-C", "qel-test", "-f", key})
          .status != 0)
    throw std::runtime_error("ssh-keygen failed");
  ::chmod(key.c_str(), 0600);
}

void SshServer::write_config() {
  std::ostringstream config;
  // sshd takes the first value it reads for a keyword: the test's own lines win.
  for (const auto& line : options_.extra_config) config << line << "\n";
  config << "Port " << port_ << "\n";
  // Without an address both loopback families listen on the same port, which is why start() waits
  // for two listening lines.
  if (options_.address.empty()) {
    config << "ListenAddress 127.0.0.1\n"
           << "ListenAddress ::1\n";
  } else {
    config << "ListenAddress " << options_.address << "\n";
  }
  // StrictModes no keeps sshd from refusing logins over the ownership or modes of the user's files
  // and home; PidFile none keeps it from writing a pid file elsewhere.
  config << "HostKey " << dir_ << "/host_key\n"
         << "PidFile none\n"
         << "StrictModes no\n"
         << "PrintMotd no\n"
         << "PrintLastLog no\n"
         << "UseDNS no\n"
         << "LogLevel DEBUG1\n"
         << "PermitRootLogin no\n"
         << "PubkeyAuthentication yes\n";
  // Keyboard-interactive login here goes through PAM, so PAM is on only in that mode; the other
  // mode offers plain password login without PAM.
  if (options_.keyboard_interactive_only) {
    config << "UsePAM yes\nPasswordAuthentication no\nKbdInteractiveAuthentication yes\n";
  } else {
    config << "UsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n";
  }
  // Only the names given to the constructor may log in.
  config << "AllowUsers";
  for (const auto& user : users_) config << " " << user;
  config << "\n";
  if (!options_.force_command.empty()) config << "ForceCommand " << options_.force_command << "\n";
  write_whole_file(dir_ + "/sshd_config", config.str(), 0600);
}

// The server runs as program_ (/usr/sbin/sshd or the PAM link); -D keeps it in the foreground as a
// direct child so pid_ stays its pid, and -e sends its log to standard error, which is appended to
// sshd.log.
bool SshServer::start() {
  const std::string log_path = dir_ + "/sshd.log";
  // Only what this start writes counts (a restart appends to the same log).
  const std::size_t log_start = log().size();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::vector<std::string> args = {program_, "-D", "-e", "-f", dir_ + "/sshd_config"};
  // `ip netns exec` becomes sshd in the namespace, so the pid stays sshd's.
  if (!options_.network_namespace.empty())
    args.insert(args.begin(), {"/usr/sbin/ip", "netns", "exec", options_.network_namespace});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a full path, which both program_ and
  // /usr/sbin/ip are.
  const int rc = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start sshd: " + std::string(std::strerror(rc)));

  // Ready when it reports listening on every address.
  const std::string v4 = "Server listening on " +
                         (options_.address.empty() ? "127.0.0.1" : options_.address) + " port " +
                         std::to_string(port_) + ".";
  const std::string v6 =
      options_.address.empty() ? "Server listening on ::1 port " + std::to_string(port_) + "." : v4;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string text = log().substr(log_start);
    if (text.find(v4) != std::string::npos && text.find(v6) != std::string::npos) return true;
    int status = 0;
    // A server that already exited is reaped here and pid_ cleared, so a later stop() does not
    // signal a pid that may have been reused.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return false;
    }
    // A bind failure ends the wait early; the server is stopped and false lets the constructor try
    // another port.
    if (text.find("Cannot bind any address") != std::string::npos ||
        text.find("Address already in use") != std::string::npos)
      break;
    std::this_thread::sleep_for(10ms);
  }
  // Reached on timeout or on a bind failure.
  stop();
  return false;
}

void SshServer::stop() {
  // pid_ at -1 makes repeated calls do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // The blocking wait reaps sshd so no zombie remains and pid_ can be cleared.
  wait_status(pid_);
  pid_ = -1;
}

void SshServer::restart_with_new_host_key() {
  stop();
  make_host_key();
  // The written config, and with it the port, stays as it is, so the same port is retried up to 20
  // times, 100 ms apart, instead of switching ports.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (start()) return;
    std::this_thread::sleep_for(100ms);
  }
  throw std::runtime_error("sshd did not restart; log:\n" + log());
}

std::string SshServer::fingerprint() const {
  // ssh-keygen -l prints the key size, the fingerprint, then the comment and type, so the second
  // word is taken; if the command fails the output is empty and so is the result.
  auto shown = run_command({"ssh-keygen", "-l", "-E", "sha256", "-f", dir_ + "/host_key.pub"});
  std::istringstream words(shown.output);
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

std::string SshServer::log() const {
  return read_whole_file(dir_ + "/sshd.log");
}

void SshServer::authorize_key(const TestUser& user, const std::string& public_key_line) {
  const std::string ssh_dir = user.home() + "/.ssh";
  ::mkdir(ssh_dir.c_str(), 0700);
  if (::chown(ssh_dir.c_str(), user.uid(), static_cast<gid_t>(-1)) != 0)
    throw std::runtime_error("chown failed for " + ssh_dir);
  // write_file truncates, so any earlier authorized_keys content is replaced by this one line.
  user.write_file(".ssh/authorized_keys", public_key_line + "\n");
}

}  // namespace qel::test
