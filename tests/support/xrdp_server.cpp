#include "xrdp_server.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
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
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ssh_server.hpp"

extern char** environ;

namespace qel::test {

using namespace std::chrono_literals;

namespace {

// Sessions the server may start; the display numbers it may use follow the offset.
constexpr int kMaxSessions = 4;

// Returns an empty string for a missing file, which stop() uses to recognise an absent X lock
// file.
std::string read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The stream is closed at the end of the inner block, before chmod sets the mode; a failing chmod
// is not reported.
void write_whole_file(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path);
  }
  ::chmod(path.c_str(), mode);
}

// Whether some socket listens on this TCP port (IPv4 or IPv6), as the kernel's
// tables show it: xrdp-sesman may listen on ::1 though told 127.0.0.1.
bool listening_on(std::uint16_t port) {
  // The local address field ends in a colon and the port as four uppercase hex digits, so port
  // 3389 is matched as :0D3D; wanted has room for the longest form, :FFFF, and the terminator.
  char wanted[8];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::istringstream lines(read_whole_file(table));
    std::string line;
    std::getline(lines, line);  // header
    while (std::getline(lines, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      // The fourth field is the socket state, and 0A marks a listening socket in these tables, so
      // only listeners count.
      if (state == "0A" && local.ends_with(wanted)) return true;
    }
  }
  return false;
}

pid_t spawn_logged(const std::vector<std::string>& args, const std::string& log_path) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (auto& arg : copy) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn does not search PATH, so callers pass full paths.
  const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + args[0] + ": " + std::strerror(rc));
  return pid;
}

// Reaps a child that has ended: its pid then counts as gone (-1).
bool reaped(pid_t& pid) {
  int status = 0;
  // A pid at or below zero counts as reaped, so a second call after success returns true at once.
  if (pid <= 0) return true;
  // WNOHANG makes this a check only: a still running child gives false without waiting.
  if (::waitpid(pid, &status, WNOHANG) != pid) return false;
  pid = -1;
  return true;
}

// Waits (bounded) until `ready` holds while the child runs; false when it
// ended (reaped) or the time ran out.
template <class Ready>
bool wait_until(pid_t& pid, std::chrono::milliseconds limit, Ready ready) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ready()) return true;
    if (reaped(pid)) return false;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline catches a condition that became true during the final sleep.
  return ready();
}

// Every process's parent, from /proc; zombies count as gone.
std::map<pid_t, pid_t> parents() {
  std::map<pid_t, pid_t> out;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return out;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string stat = read_whole_file(std::string("/proc/") + entry->d_name + "/stat");
    // The stat line reads pid (name) state ppid and so on; the name can contain parentheses, so
    // the last ')' is searched, the state sits two characters after it and the parent id starts
    // four after it.
    const auto close_paren = stat.rfind(')');
    if (close_paren == std::string::npos || close_paren + 4 >= stat.size()) continue;
    // Zombies are skipped, so a process that has ended but is not yet reaped no longer counts as
    // alive.
    if (stat[close_paren + 2] == 'Z') continue;
    out[static_cast<pid_t>(pid)] = static_cast<pid_t>(std::atol(stat.c_str() + close_paren + 4));
  }
  ::closedir(proc);
  return out;
}

// The processes below `root` (its children, theirs, ...), deepest last.
std::vector<pid_t> descendants(pid_t root) {
  const auto all = parents();
  // found grows while it is walked, giving a breadth-first list in which each generation follows
  // the one before; root 100 with child 200 and grandchild 300 gives [100, 200, 300], and dropping
  // the root returns [200, 300].
  std::vector<pid_t> found = {root};
  for (std::size_t i = 0; i < found.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == found[i]) found.push_back(pid);
  found.erase(found.begin());
  return found;
}

bool alive(pid_t pid) {
  // Reads all of /proc on each call; a pid absent from the map, or present only as a zombie, is
  // not alive.
  const auto all = parents();
  return all.find(pid) != all.end();
}

std::string upper(std::string text) {
  // The cast to unsigned char keeps bytes above 127 valid input for toupper.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

XrdpServer::XrdpServer(std::string security_layer) : security_layer_(std::move(security_layer)) {
  char pattern[] = "/tmp/qel-xrdp-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  // The session's window manager runs as the test's user and must reach its script.
  ::chmod(dir_.c_str(), 0755);
  // A self-signed RSA certificate with an unencrypted key (-nodes), valid for two days, serves as
  // the server's TLS identity; fingerprint() reads it back.
  if (run_command(
          {"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
           "/CN=qel-xrdp-test", "-keyout", dir_ + "/key.pem", "-out", dir_ + "/cert.pem"},
          "", true)
          .status != 0)
    throw std::runtime_error("openssl could not make the server's certificate");
  // Stands in for a desktop: marks that the session started, then waits to be
  // ended (bounded, should the clean-up miss it).
  write_whole_file(dir_ + "/session.sh",
                   "#!/bin/sh\nprintf '%s\\n' \"$DISPLAY\" >\"$HOME/" +
                       std::string(kXrdpSessionMark) + "\"\nexec sleep 600\n",
                   0755);
  // The mount point for the private tmpfs (the xrdp package makes it too).
  ::mkdir("/run/xrdp", 0755);
  // Each of up to five attempts picks a new listener port, sesman port and a display offset from
  // 2000 to 4999, so a clash with ports or X displays in use is unlikely to repeat; stop() clears
  // what a failed attempt left running.
  std::random_device random;
  for (int attempt = 0; attempt < 5; ++attempt) {
    port_ = free_loopback_port();
    sesman_port_ = free_loopback_port();
    display_offset_ = 2000 + static_cast<int>(random() % 3000);
    write_configuration();
    if (start()) return;
    stop();
  }
  // The three logs are read before stop() and the removal of the directory that holds them.
  const std::string logs = sesman_log() + read_whole_file(dir_ + "/console.log") + log();
  stop();
  run_command({"rm", "-rf", dir_});
  throw std::runtime_error("xrdp did not start; logs:\n" + logs);
}

XrdpServer::~XrdpServer() {
  stop();
  run_command({"rm", "-rf", dir_});
}

// EnableUserWindowManager=false makes every session run the fixture's session.sh as its window
// manager, and the display numbers sesman may use start at display_offset_, with at most
// kMaxSessions sessions.
void XrdpServer::write_configuration() const {
  std::ostringstream sesman;
  sesman << "[Globals]\n"
         << "ListenAddress=127.0.0.1\n"
         << "ListenPort=" << sesman_port_ << "\n"
         << "EnableUserWindowManager=false\n"
         << "UserWindowManager=startwm.sh\n"
         << "DefaultWindowManager=" << dir_ << "/session.sh\n"
         << "ReconnectScript=/bin/true\n"
         << "[Security]\n"
         << "AllowRootLogin=false\n"
         << "MaxLoginRetry=4\n"
         << "AlwaysGroupCheck=false\n"
         << "[Sessions]\n"
         << "X11DisplayOffset=" << display_offset_ << "\n"
         << "MaxSessions=" << kMaxSessions << "\n"
         << "KillDisconnected=false\n"
         << "DisconnectedTimeLimit=0\n"
         << "IdleTimeLimit=0\n"
         << "Policy=Default\n"
         << "[Logging]\n"
         << "LogFile=" << dir_ << "/sesman.log\n"
         << "LogLevel=INFO\n"
         << "EnableSyslog=false\n"
         << "[Xorg]\n"
         << "param=/usr/lib/xorg/Xorg\n"
         << "param=-config\n"
         << "param=xrdp/xorg.conf\n"
         << "param=-noreset\n"
         << "param=-nolisten\n"
         << "param=tcp\n"
         << "param=-logfile\n"
         << "param=.xorgxrdp.%s.log\n"
         << "[Chansrv]\n"
         << "EnableFuseMount=false\n"
         << "FuseMountName=thinclient_drives\n"
         << "[ChansrvLogging]\n"
         << "LogLevel=WARNING\n"
         << "EnableSyslog=false\n"
         << "[SessionVariables]\n";
  write_whole_file(dir_ + "/sesman.ini", sesman.str(), 0644);

  // xrdp.ini as the package ships it, but for the port, the security layer, the
  // certificate and the log.
  std::ostringstream xrdp;
  xrdp << "[Globals]\n"
       << "ini_version=1\n"
       << "fork=true\n"
       << "port=tcp://127.0.0.1:" << port_ << "\n"
       << "use_vsock=false\n"
       << "tcp_nodelay=true\n"
       << "tcp_keepalive=true\n"
       << "security_layer=" << security_layer_ << "\n"
       << "crypt_level=high\n"
       << "certificate=" << dir_ << "/cert.pem\n"
       << "key_file=" << dir_ << "/key.pem\n"
       << "ssl_protocols=TLSv1.2, TLSv1.3\n"
       << "autorun=\n"
       << "allow_channels=true\n"
       << "allow_multimon=true\n"
       << "bitmap_cache=true\n"
       << "bitmap_compression=true\n"
       << "bulk_compression=true\n"
       << "max_bpp=32\n"
       << "new_cursors=true\n"
       << "use_fastpath=both\n"
       << "[Logging]\n"
       << "LogFile=" << dir_ << "/xrdp.log\n"
       << "LogLevel=INFO\n"
       << "EnableSyslog=false\n"
       << "[Channels]\n"
       << "rdpdr=true\nrdpsnd=true\ndrdynvc=true\ncliprdr=true\nrail=true\nxrdpvr=true\n"
       << "tcutils=true\n"
       << "[Xorg]\n"
       << "name=Xorg\n"
       << "lib=libxup.so\n"
       << "username=ask\n"
       << "password=ask\n"
       << "ip=127.0.0.1\n"
       << "port=-1\n"
       << "code=20\n";
  write_whole_file(dir_ + "/xrdp.ini", xrdp.str(), 0644);
}

bool XrdpServer::start() {
  const std::string console = dir_ + "/console.log";
  // sesman in a new mount namespace, which it sets up for both programs first.
  const std::string setup =
      "mount -t tmpfs -o mode=0755 qel-xrdp /run/xrdp && mkdir -m 1777 /run/xrdp/sockdir && "
      "mount --bind \"$1/sesman.ini\" /etc/xrdp/sesman.ini && "
      "exec /usr/sbin/xrdp-sesman -n -c \"$1/sesman.ini\"";
  // The script gets the directory as $1 (the word after it becomes $0), mounts a tmpfs over
  // /run/xrdp with a world-writable sticky sockdir, bind-mounts the fixture's sesman.ini over
  // /etc/xrdp/sesman.ini, then execs sesman in the foreground so sesman_pid_ is sesman's own pid;
  // private propagation keeps these mounts out of the host's namespace.
  sesman_pid_ = spawn_logged({"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh",
                              "-c", setup, "sh", dir_},
                             console);
  // If sesman does not listen within 10 s, or exits, xrdp is not started; xrdp's mount namespace
  // is taken from sesman's /proc entry, so sesman must be running first.
  if (!wait_until(sesman_pid_, 10s, [&] { return listening_on(sesman_port_); })) return false;
  // xrdp in the same namespace (nsenter execs it: the pid stays xrdp's).
  xrdp_pid_ =
      spawn_logged({"/usr/bin/nsenter", "--mount=/proc/" + std::to_string(sesman_pid_) + "/ns/mnt",
                    "--", "/usr/sbin/xrdp", "-n", "-c", dir_ + "/xrdp.ini"},
                   console);
  return wait_until(xrdp_pid_, 10s, [&] { return listening_on(port_); });
}

void XrdpServer::stop() {
  // Everything both started (xrdp's per-connection children; the user's
  // session: sesman's session process, Xorg, the channel server, the window
  // manager), then the two.
  std::vector<pid_t> all;
  // Descendants are listed before any signal, because once a parent dies its children are
  // re-parented and can no longer be traced from these roots.
  for (pid_t root : {xrdp_pid_, sesman_pid_}) {
    if (root <= 0) continue;
    for (pid_t pid : descendants(root)) all.push_back(pid);
  }
  // Reverse order signals the deepest processes first.
  for (auto it = all.rbegin(); it != all.rend(); ++it) ::kill(*it, SIGTERM);
  for (pid_t* root : {&xrdp_pid_, &sesman_pid_}) {
    if (*root <= 0) continue;
    ::kill(*root, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Each program gets up to 5 s to exit after SIGTERM, then SIGKILL and a blocking wait, so both
    // pids end at -1.
    while (!reaped(*root) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (*root > 0) {
      ::kill(*root, SIGKILL);
      int status = 0;
      ::waitpid(*root, &status, 0);
      *root = -1;
    }
  }
  // Descendants are not this process's children and cannot be reaped here, so their end is watched
  // through /proc; one shared 5 s deadline covers them all, then any survivor gets SIGKILL.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  for (pid_t pid : all) {
    while (alive(pid) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(20ms);
    if (alive(pid)) ::kill(pid, SIGKILL);
  }
  // An X server that had to be killed leaves its lock and socket behind.
  for (int display = display_offset_; display <= display_offset_ + kMaxSessions; ++display) {
    // The range runs from the offset through offset plus kMaxSessions, so offset 2500 checks
    // displays 2500 to 2504; a lock file holds its X server's pid as text.
    const std::string lock = "/tmp/.X" + std::to_string(display) + "-lock";
    const std::string holder = read_whole_file(lock);
    // No lock file, or a holder still alive, leaves the display alone; otherwise the lock and the
    // display's socket are removed so a later X server can take the number.
    if (holder.empty() || alive(static_cast<pid_t>(std::atol(holder.c_str())))) continue;
    ::unlink(lock.c_str());
    ::unlink(("/tmp/.X11-unix/X" + std::to_string(display)).c_str());
  }
}

std::string XrdpServer::fingerprint() const {
  // The part after '=' in openssl's output is uppercased and prefixed with SHA256:; output without
  // '=', such as the empty output of a failed command, is returned trimmed but otherwise as it is.
  const auto shown = run_command(
      {"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in", dir_ + "/cert.pem"});
  std::string text = shown.output;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const auto equals = text.find('=');
  return equals == std::string::npos ? text : "SHA256:" + upper(text.substr(equals + 1));
}

std::string XrdpServer::log() const {
  return read_whole_file(dir_ + "/xrdp.log");
}

std::string XrdpServer::sesman_log() const {
  return read_whole_file(dir_ + "/sesman.log");
}

bool XrdpServer::login_succeeded(const std::string& user) const {
  // The trailing blank keeps one user name from matching a longer name that begins with it.
  return log().find("login successful for user " + user + " ") != std::string::npos;
}

bool XrdpServer::login_failed(const std::string& user) const {
  return log().find("login failed for user " + user) != std::string::npos;
}

}  // namespace qel::test
