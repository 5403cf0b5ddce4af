// SSH benchmark on loopback against a throwaway OpenSSH server: the session pump
// (through qel-bridge, as the page uses it) side by side with a bare blocking
// libssh2 client and OpenSSH's own ssh client on the same servers and file.
// Prints figures; never fails on them.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bare_client.hpp"
#include "bridge_process.hpp"
#include "bridge_stream.hpp"
#include "openssh_client.hpp"
#include "ssh/libssh2_channel.hpp"
#include "ssh_server.hpp"

namespace qel::bench {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Each client types this many keys. Samples start at index 20, so 1000 are counted.
constexpr int kKeystrokes = 1020;  // the first 20 warm up and are not counted
constexpr int kConnectRuns = 15;
constexpr int kThroughputRuns = 3;  // the clients take turns; the median counts
constexpr auto kIdleWindow = 10s;
// 64 MiB of random bytes in the output file.
constexpr std::size_t kOutputBytes = 64 * 1024 * 1024;
// How much of the flood from `yes` is read before Ctrl+C is pressed.
constexpr std::size_t kFloodBeforeCtrlC = 4 * 1024 * 1024;

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

// Nearest rank, rounded: the index is p*(n-1)+0.5 cut to an integer and capped at n-1. For 1000
// samples, p = 0.5 gives 500 and p = 0.99 gives 989.51, so 989. The values are taken by copy for
// the sort.
double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

// Reads whole quads only. An '=' in the third or fourth place counts as zero bits and drops its
// output byte. "TWE=" builds n = 5071104, then emits n >> 16 = 77 ('M') and (n >> 8) & 0xFF = 97
// ('a'), and nothing for the '='.
std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    // A character outside letters and digits reads as 62 if it is '+' and as 63 otherwise.
    return c == '+' ? 62 : 63;
  };
  std::string out;
  for (std::size_t i = 0; i + 3 < text.size(); i += 4) {
    const unsigned n = (value(text[i]) << 18) | (value(text[i + 1]) << 12) |
                       ((text[i + 2] == '=' ? 0 : value(text[i + 2])) << 6) |
                       (text[i + 3] == '=' ? 0 : value(text[i + 3]));
    out += static_cast<char>(n >> 16);
    if (text[i + 2] != '=') out += static_cast<char>((n >> 8) & 0xFF);
    if (text[i + 3] != '=') out += static_cast<char>(n & 0xFF);
  }
  return out;
}

// CPU time of every thread of a process, in seconds (scheduler statistics, ns).
double process_cpu_seconds(pid_t pid) {
  // Adds up the first field of each thread's schedstat, which is nanoseconds on a processor. A
  // thread whose file cannot be read adds nothing, and a missing task directory gives 0.
  double total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(tasks)) {
      // Skips "." and "..".
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(dir + "/" + entry->d_name + "/schedstat");
      double on_cpu_ns = 0;
      if (stat >> on_cpu_ns) total += on_cpu_ns / 1e9;
    }
    ::closedir(tasks);
  }
  return total;
}

// One client's results. The throughput fields, the echo and idle fields and connect_ms are filled
// by separate measure steps. ctrl_c_ms stays -1 for the two clients that are never measured for
// it.
struct Figures {
  double throughput = 0;  // bytes per second
  bool exact = false;
  double echo_median = 0;
  double echo_p99 = 0;
  double idle_percent = 0;         // the whole client process
  double idle_thread_percent = 0;  // the thread that serves the session
  double idle_wakeups = 0;         // its voluntary context switches in the window
  double connect_ms = 0;
  double ctrl_c_ms = -1;  // Ctrl+C in a flood to the next prompt (pump only)
};

// A thread's scheduler figures from /proc: voluntary context switches (each one
// a sleep the thread woke from) and time on a processor in seconds.
struct ThreadTally {
  // Read as double so the differences between two tallies can be taken directly.
  double wakeups = 0;
  double cpu_seconds = 0;
};

// Reads status word by word, then skips the rest of each line, up to 1024 characters. So only the
// first word of a line is ever tested as a key. Files that cannot be read leave the fields at
// zero.
ThreadTally thread_tally(const std::string& task_dir) {
  ThreadTally t;
  std::ifstream status(task_dir + "/status");
  std::string key;
  while (status >> key) {
    if (key == "voluntary_ctxt_switches:") status >> t.wakeups;
    status.ignore(1 << 10, '\n');
  }
  std::ifstream stat(task_dir + "/schedstat");
  double on_cpu_ns = 0;
  if (stat >> on_cpu_ns) t.cpu_seconds = on_cpu_ns / 1e9;
  return t;
}

// The task directory of the process's thread with this name, or "".
std::string named_thread(pid_t pid, const std::string& name) {
  // Checks every thread's comm against the name. If several match, the last one listed wins.
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  std::string found;
  if (DIR* tasks = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream comm(dir + "/" + entry->d_name + "/comm");
      std::string got;
      std::getline(comm, got);
      if (got == name) found = dir + "/" + entry->d_name;
    }
    ::closedir(tasks);
  }
  return found;
}

// ---- the pump, through qel-bridge -------------------------------------------

struct Peers {
  // The user and the two servers live in main. big is the exact content of the output file, and
  // askpass is the helper's path.
  test::TestUser& user;
  test::SshServer& shell_server;
  test::SshServer& output_server;
  std::string big;
  std::string askpass;
};

// The request the page would send; the fingerprint is looked up once per server
// (running ssh-keygen inside a timed region would bill it to the pump).
json connect_args(const test::SshServer& server, const test::TestUser& user) {
  // The cache is keyed by the server object's address. main fills it for both servers before
  // anything is timed, so timed calls only look up the key.
  static std::map<const test::SshServer*, std::string> fingerprints;
  auto known = fingerprints.find(&server);
  if (known == fingerprints.end())
    known = fingerprints.emplace(&server, server.fingerprint()).first;
  return {{"host", "127.0.0.1"},
          {"port", server.port()},
          {"username", user.name()},
          {"password", user.password()},
          {"credentialId", nullptr},
          {"trustedFingerprint", known->second},
          {"cols", 80},
          {"rows", 24}};
}

// True only for the named event whose payload carries this session id.
bool is_for(const json& e, const std::string& name, const std::string& id) {
  return e["event"] == name && e["payload"]["session_id"] == id;
}

// Connects, then starts the session, the same two steps in that order as every other pump path
// here. An answer without "ok" throws, with the answer in the message.
std::string open_bridge_session(test::BridgeProcess& bridge, const test::SshServer& server,
                                const test::TestUser& user) {
  const json answer = bridge.call("connect_ssh", connect_args(server, user), 30s);
  if (!answer.contains("ok")) throw std::runtime_error("connect_ssh: " + answer.dump());
  const std::string id = answer["ok"];
  bridge.call("start_ssh_session", {{"sessionId", id}});
  return id;
}

// Waits for the session's next output event; its decoded bytes, or nothing.
std::optional<std::string> next_output(test::BridgeProcess& bridge, const std::string& id,
                                       std::chrono::milliseconds limit) {
  // Waits through the bridge's other lines until this session's output event, then decodes the
  // payload's Base64.
  auto e =
      bridge.wait_event([&](const json& line) { return is_for(line, "ssh-output", id); }, limit);
  if (!e) return std::nullopt;
  return decode_base64((*e)["payload"]["data"].get<std::string>());
}

// One run of the output file through qel-bridge, read as fast as it comes.
void pump_throughput_once(const Peers& peers, Figures& f) {
  // A fresh bridge process per run, so no run inherits another's session. The rate counts bytes
  // after the first event over the time from first to last event. That leaves out login and the
  // first chunk's wait: 64 MiB with a 32 KiB first event over 0.5 s gives (67108864 - 32768) / 0.5
  // ≈ 134 MB/s.
  BridgeStream bridge(test::BridgeProcess::binary_path());
  const json answer = bridge.call("connect_ssh", connect_args(peers.output_server, peers.user));
  if (!answer.contains("ok")) throw std::runtime_error("connect_ssh: " + answer.dump());
  const std::string id = answer["ok"];
  bridge.call("start_ssh_session", {{"sessionId", id}});
  std::string out;
  out.reserve(peers.big.size());
  Clock::time_point first{}, last{};
  std::size_t first_size = 0;
  for (;;) {
    // Ends at the session's disconnect, after the forced cat finishes, or after 60 s without
    // output.
    auto got = bridge.next_output(60s);
    if (!got || got->ended) break;
    const auto now = Clock::now();
    if (out.empty()) {
      first = now;
      first_size = got->bytes.size();
    }
    last = now;
    out += got->bytes;
  }
  // Compares the whole stream with the file, so lost, repeated or reordered bytes all show.
  f.exact = out == peers.big;
  f.throughput = static_cast<double>(out.size() - first_size) / (ms_between(first, last) / 1e3);
}

// Ctrl+C while `yes` floods the terminal: the time until the shell's next prompt
// has arrived, everything before it delivered.
double pump_ctrl_c_once(const Peers& peers) {
  // Opens its own bridge and shell session, as the throughput run does.
  BridgeStream bridge(test::BridgeProcess::binary_path());
  const json answer = bridge.call("connect_ssh", connect_args(peers.shell_server, peers.user));
  if (!answer.contains("ok")) throw std::runtime_error("connect_ssh: " + answer.dump());
  const std::string id = answer["ok"];
  bridge.call("start_ssh_session", {{"sessionId", id}});
  // Between events it keeps only the last marker-length bytes, so a marker split across two events
  // is still found while tail stays small.
  auto read_until = [&](const std::string& marker) {
    std::string tail;
    for (;;) {
      auto got = bridge.next_output(10s);
      if (!got || got->ended) throw std::runtime_error("pump: no " + marker);
      tail += got->bytes;
      if (tail.find(marker) != std::string::npos) return;
      if (tail.size() > marker.size()) tail.erase(0, tail.size() - marker.size());
    }
  };
  // The quotes split the prompt so that the echoed command line holds "qel-'\"prompt> ", which
  // does not match. Only prompts the shell prints afterwards contain "qel-prompt> ".
  bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "PS1='qel-'\"prompt> \"\r"}});
  read_until("qel-prompt> ");
  bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "yes\r"}});
  std::size_t flood = 0;
  while (flood < kFloodBeforeCtrlC) {
    auto got = bridge.next_output(10s);
    if (!got || got->ended) throw std::runtime_error("pump: no flood");
    flood += got->bytes.size();
  }
  // The clock starts only once 4 MiB has arrived, so output is already queued all along the path
  // when Ctrl+C is sent.
  const auto pressed = Clock::now();
  bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "\x03"}});
  // The time includes delivering everything queued before the prompt.
  read_until("qel-prompt> ");
  return ms_between(pressed, Clock::now());
}

// Keystroke to echo and the idle session, through qel-bridge read directly from
// its pipe by this thread, as OpenSSH's client is read.
void measure_pump(const Peers& peers, Figures& f) {
  // One bridge process serves both the echo phase and the idle phase.
  BridgeStream bridge(test::BridgeProcess::binary_path());
  const json answer = bridge.call("connect_ssh", connect_args(peers.shell_server, peers.user));
  if (!answer.contains("ok")) throw std::runtime_error("connect_ssh: " + answer.dump());
  const std::string id = answer["ok"];
  bridge.call("start_ssh_session", {{"sessionId", id}});
  // Reads until 300 ms pass without output, and throws if the session ends meanwhile.
  auto drain = [&] {
    while (auto got = bridge.next_output(300ms))
      if (got->ended) throw std::runtime_error("pump: the session ended");
  };
  {  // keystroke to echo, with `cat` holding the terminal in echoing line mode
    drain();
    bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "cat\r"}});
    drain();
    // Seed 7 gives measure_client the same sequence of pauses, 2 to 22 ms each, so all clients
    // face the same keystroke timing.
    std::mt19937 random(7);
    std::vector<double> samples;
    for (int i = 0; i < kKeystrokes; ++i) {
      // Keystrokes come at random moments, not in step with anything.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
      // Keys cycle through a to z. The echo counts as arrived once any output event contains the
      // key.
      const char key = static_cast<char>('a' + i % 26);
      const auto start = Clock::now();
      bridge.send("send_ssh_input", {{"sessionId", id}, {"data", std::string(1, key)}});
      for (;;) {
        auto got = bridge.next_output(5s);
        if (!got || got->ended) throw std::runtime_error("pump: echo did not arrive");
        if (got->bytes.find(key) != std::string::npos) break;
      }
      if (i >= 20) samples.push_back(ms_between(start, Clock::now()));
    }
    f.echo_median = percentile(samples, 0.5);
    f.echo_p99 = percentile(samples, 0.99);
    // \x04 is end of file to cat in a cooked terminal, so cat ends and the shell returns.
    bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "\x04"}});
    drain();
  }
  {  // idle: one open session, nothing to do
    // A one-second settle before the window, so output from ending cat is not counted as idle
    // work.
    std::this_thread::sleep_for(1s);
    // The session thread is found by its name, and the bench throws if it is missing.
    const std::string session_thread = named_thread(bridge.pid(), "qel-session");
    if (session_thread.empty()) throw std::runtime_error("pump: no session thread found");
    const double before = process_cpu_seconds(bridge.pid());
    const ThreadTally thread_before = thread_tally(session_thread);
    std::this_thread::sleep_for(kIdleWindow);
    const ThreadTally thread_after = thread_tally(session_thread);
    const double used = process_cpu_seconds(bridge.pid()) - before;
    const double window = std::chrono::duration<double>(kIdleWindow).count();
    // The CPU used in the window as a share of one core: 0.003 s in 10 s gives 0.03 %.
    f.idle_percent = 100.0 * used / window;
    f.idle_thread_percent = 100.0 * (thread_after.cpu_seconds - thread_before.cpu_seconds) / window;
    f.idle_wakeups = thread_after.wakeups - thread_before.wakeups;
  }
  bridge.call("disconnect_ssh", {{"sessionId", id}});
}

// Connect to the first byte of the shell's output, through qel-bridge.
double pump_connect_once(test::BridgeProcess& bridge, const Peers& peers) {
  // The bridge process is shared across runs, so its start-up falls outside the timing. What is
  // timed is connect, start and the first output event.
  const auto start = Clock::now();
  const std::string id = open_bridge_session(bridge, peers.shell_server, peers.user);
  if (!next_output(bridge, id, 30s)) throw std::runtime_error("pump: no prompt");
  const double took = ms_between(start, Clock::now());
  bridge.call("disconnect_ssh", {{"sessionId", id}});
  return took;
}

// ---- the other two clients, behind one small interface -----------------------

template <class Client>
void client_throughput_once(
    const Peers& peers, const std::function<std::unique_ptr<Client>(const test::SshServer&)>& open,
    Figures& f) {
  {
    // Each run opens its own client on the output server.
    auto client = open(peers.output_server);
    std::string out;
    Clock::time_point first{}, last{};
    std::size_t first_size = 0;
    for (;;) {
      std::string bytes = client->read_some(10s);
      if (bytes.empty()) break;
      const auto now = Clock::now();
      if (out.empty()) {
        first = now;
        first_size = bytes.size();
      }
      last = now;
      out += bytes;
      // Stops as soon as the file's size has arrived, without waiting for end of file or the 10 s
      // read limit.
      if (out.size() >= peers.big.size()) break;
    }
    f.exact = out == peers.big;
    // The same rate formula as the pump: bytes after the first read, over the time from first to
    // last read.
    f.throughput = static_cast<double>(out.size() - first_size) / (ms_between(first, last) / 1e3);
  }
}

// The same echo procedure as measure_pump, reading the client directly. The idle callback measures
// that client its own way and returns the tally's change over the window. The thread figure copies
// the process figure, since each of these clients is measured as one thread.
template <class Client>
void measure_client(const Peers& peers,
                    const std::function<std::unique_ptr<Client>(const test::SshServer&)>& open,
                    const std::function<ThreadTally(Client&)>& idle, Figures& f) {
  auto client = open(peers.shell_server);
  {
    auto drain = [&] {
      while (!client->read_some(300ms).empty()) {
      }
    };
    drain();
    client->write("cat\r");
    drain();
    std::mt19937 random(7);
    std::vector<double> samples;
    for (int i = 0; i < kKeystrokes; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
      const char key = static_cast<char>('a' + i % 26);
      const auto start = Clock::now();
      client->write(std::string(1, key));
      for (;;) {
        const std::string bytes = client->read_some(5s);
        if (bytes.empty()) throw std::runtime_error("echo did not arrive");
        if (bytes.find(key) != std::string::npos) break;
      }
      if (i >= 20) samples.push_back(ms_between(start, Clock::now()));
    }
    f.echo_median = percentile(samples, 0.5);
    f.echo_p99 = percentile(samples, 0.99);
    client->write("\x04");
    drain();
  }
  // Runs on the same client after cat has ended, so the shell sits idle at its prompt.
  const ThreadTally used = idle(*client);
  const double window = std::chrono::duration<double>(kIdleWindow).count();
  f.idle_percent = 100.0 * used.cpu_seconds / window;
  f.idle_thread_percent = f.idle_percent;
  f.idle_wakeups = used.wakeups;
}

// Takes its own copy of the values.
double median(std::vector<double> values) {
  return percentile(std::move(values), 0.5);
}

// The timing covers everything open does: TCP, login, pty and shell for libssh2, plus process
// start for OpenSSH. It then adds the first read. The client is destroyed on return, after the
// time is taken.
template <class Client>
double client_connect_once(
    const Peers& peers,
    const std::function<std::unique_ptr<Client>(const test::SshServer&)>& open) {
  const auto start = Clock::now();
  auto client = open(peers.shell_server);
  if (client->read_some(30s).empty()) throw std::runtime_error("no prompt");
  return ms_between(start, Clock::now());
}

// One table row: get picks the figure from each client, and the caller decides met or MISSED from
// the pump's figure alone.
void print_row(const char* name, const Figures& pump, const Figures& bare, const Figures& ssh,
               const std::function<double(const Figures&)>& get, const char* unit,
               const std::string& target, bool met) {
  std::printf("%-38s %10.3f %12.3f %12.3f   %-30s %s\n",
              (std::string(name) + " (" + unit + ")").c_str(), get(pump), get(bare), get(ssh),
              target.c_str(), met ? "met" : "MISSED");
}

// ---- a user's cat in a normal (cooked) terminal, timed by the server ------------

// The line discipline hands sshd the output in pieces of a few hundred bytes to
// a few KiB, so the client sees many small reads: what each one costs shows here,
// not in the raw-terminal figure. The server times its own `cat` (it ends once
// the last bytes are in the terminal, which a slow client holds back through the
// channel's window) and prints "QEL-TIMED <microseconds>" after it.
constexpr int kCookedRuns = 5;
// 400000 lines of 80 bytes: an 8-byte "%07zu " number, 71 bytes of text and a newline.
constexpr std::size_t kCookedLines = 400000;  // 32 MB of 80-byte lines
// Nanosecond timestamps are taken before and after cat. Their difference divided by 1000 is
// printed in microseconds after a newline, so the marker starts its own line.
constexpr const char* kCookedCommand =
    "s=$(date +%s%N); cat \"$HOME/text\"; e=$(date +%s%N); "
    "printf '\\nQEL-TIMED %s\\n' $(( (e - s) / 1000 ))";

// The server's figure in the output seen so far (its tail), or -1.
double timed_by_server(const std::string& tail) {
  // The last marker in the tail counts. Without a newline after the number, the figure may still
  // be arriving, so the answer is -1. 10 is the length of "QEL-TIMED ".
  const std::size_t at = tail.rfind("QEL-TIMED ");
  if (at == std::string::npos) return -1;
  const std::size_t end = tail.find('\n', at);
  if (end == std::string::npos) return -1;
  return std::stod(tail.substr(at + 10, end - at - 10));
}

// Reads output through `next` (empty: nothing more) until the server's figure;
// the rate in bytes per second of the text the server wrote.
double cooked_rate(const std::function<std::optional<std::string>()>& next,
                   std::size_t* reads = nullptr) {
  // The rate is the text's fixed 32,000,000 bytes over the server's time: 400000 µs gives 80 MB/s.
  // The tail keeps the last 256 bytes, enough for a marker split between reads.
  std::string tail;
  for (;;) {
    auto bytes = next();
    if (!bytes) throw std::runtime_error("cooked: the output ended before the server's figure");
    if (reads != nullptr) ++*reads;
    tail += *bytes;
    // -1, no figure yet, keeps reading.
    if (const double us = timed_by_server(tail); us > 0)
      return static_cast<double>(kCookedLines * 80) / (us / 1e6);
    if (tail.size() > 256) tail.erase(0, tail.size() - 256);
  }
}

int cooked_only(test::TestUser& user) {
  // Every login on this server runs the timed cat instead of a shell.
  test::SshServerOptions options;
  options.force_command = kCookedCommand;
  test::SshServer server({user.name()}, options);
  std::string text;
  text.reserve(kCookedLines * 80);
  char line[96];
  // Line numbers start at 1 and are zero-padded, so every line is exactly 80 bytes.
  for (std::size_t i = 1; i <= kCookedLines; ++i) {
    std::snprintf(line, sizeof line, "%07zu %s\n", i,
                  "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOP");
    text += line;
  }
  user.write_file("text", text);
  const std::string askpass = write_askpass_script(server.directory());
  // The fingerprint lookup happens here, before any run.
  const json args = connect_args(server, user);
  std::vector<double> pump, ssh;
  std::size_t events = 0;
  // The two clients take turns within each run.
  for (int run = 0; run < kCookedRuns; ++run) {
    {
      // A new bridge process per run.
      BridgeStream bridge(test::BridgeProcess::binary_path());
      const json answer = bridge.call("connect_ssh", args);
      if (!answer.contains("ok")) throw std::runtime_error("connect_ssh: " + answer.dump());
      bridge.call("start_ssh_session", {{"sessionId", answer["ok"]}});
      pump.push_back(cooked_rate(
          [&]() -> std::optional<std::string> {
            auto got = bridge.next_output(30s);
            if (!got || got->ended) return std::nullopt;
            return std::move(got->bytes);
          },
          &events));
    }
    {
      OpenSshClient client(server.port(), user.name(), user.password(), askpass);
      ssh.push_back(cooked_rate([&]() -> std::optional<std::string> {
        std::string bytes = client.read_some(30s);
        if (bytes.empty()) return std::nullopt;
        return bytes;
      }));
    }
    std::fprintf(stderr, "cooked run %d/%d: qel pump %.1f MB/s, openssh %.1f MB/s\n", run + 1,
                 kCookedRuns, pump.back() / 1e6, ssh.back() / 1e6);
  }
  // A ratio of medians, not a median of ratios.
  const double ratio = median(pump) / median(ssh);
  std::printf(
      "\ncat of %zu bytes in a cooked terminal, timed by the server, median of %d runs taking "
      "turns:\n  qel pump (through qel-bridge) %.1f MB/s, openssh ssh %.1f MB/s, ratio %.2f "
      "(target >= 1.0: %s)\n",
      kCookedLines * 80, kCookedRuns, median(pump) / 1e6, median(ssh) / 1e6, ratio,
      ratio >= 1.0 ? "met" : "MISSED");
  // Bytes of text over all runs divided by event count. The marker and the prompt bytes ride along
  // uncounted in the numerator.
  std::printf("  the pump's output events: %.0f bytes each on average\n",
              static_cast<double>(kCookedLines * 80 * kCookedRuns) / static_cast<double>(events));
  std::printf("  runs, MB/s: qel pump");
  for (double r : pump) std::printf(" %.1f", r / 1e6);
  std::printf("; openssh");
  for (double r : ssh) std::printf(" %.1f", r / 1e6);
  std::printf("\n");
  return 0;
}

}  // namespace
}  // namespace qel::bench

int main(int argc, char** argv) {
  using namespace qel;
  using namespace qel::bench;
  // Root is needed to start sshd and to create the test user.
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root (starts sshd, creates a user): use bench/ssh/run.sh\n");
    return 2;
  }
  test::TestUser user;
  // --cooked: only the cooked-terminal throughput beside OpenSSH.
  if (argc > 1 && std::string(argv[1]) == "--cooked") return cooked_only(user);
  test::SshServer shell_server({user.name()});
  test::SshServerOptions output_options;
  // A raw terminal without echo passes the file's bytes through unchanged, which the byte-exact
  // comparison relies on.
  output_options.force_command = "stty raw -echo; cat \"$HOME/big\"";
  test::SshServer output_server({user.name()}, output_options);
  // Seed 99 fills the file with every byte value, so any byte the terminal altered would show.
  std::string big(kOutputBytes, '\0');
  std::mt19937 random(99);
  for (char& c : big) c = static_cast<char>(random() & 0xFF);
  user.write_file("big", big);
  // The helper lives in the shell server's directory and serves logins to both servers.
  const std::string askpass = write_askpass_script(shell_server.directory());
  Peers peers{user, shell_server, output_server, big, askpass};
  // Fills the fingerprint cache so that no timed call runs the lookup.
  connect_args(shell_server, user);
  connect_args(output_server, user);

  std::function<std::unique_ptr<BareClient>(const test::SshServer&)> open_bare =
      [&](const test::SshServer& server) {
        return std::make_unique<BareClient>("127.0.0.1", server.port(), user.name(),
                                            user.password());
      };
  std::function<std::unique_ptr<OpenSshClient>(const test::SshServer&)> open_ssh =
      [&](const test::SshServer& server) {
        return std::make_unique<OpenSshClient>(server.port(), user.name(), user.password(),
                                               askpass);
      };

  Figures pump, bare, ssh;
  std::fprintf(stderr, "measuring output throughput, the three clients taking turns...\n");
  {
    std::vector<double> pump_rate, bare_rate, ssh_rate;
    bool pump_exact = true, bare_exact = true, ssh_exact = true;
    // Clients take turns within each run, so a change in machine load hits all three alike. run is
    // reused, and each call overwrites throughput and exact.
    for (int i = 0; i < kThroughputRuns; ++i) {
      Figures run;
      pump_throughput_once(peers, run);
      pump_rate.push_back(run.throughput);
      // A client counts as exact only if every run was exact.
      pump_exact = pump_exact && run.exact;
      client_throughput_once<BareClient>(peers, open_bare, run);
      bare_rate.push_back(run.throughput);
      bare_exact = bare_exact && run.exact;
      client_throughput_once<OpenSshClient>(peers, open_ssh, run);
      ssh_rate.push_back(run.throughput);
      ssh_exact = ssh_exact && run.exact;
    }
    pump.throughput = median(pump_rate);
    bare.throughput = median(bare_rate);
    ssh.throughput = median(ssh_rate);
    pump.exact = pump_exact;
    bare.exact = bare_exact;
    ssh.exact = ssh_exact;
  }
  std::fprintf(stderr, "measuring the pump through qel-bridge: echo, idle...\n");
  measure_pump(peers, pump);
  std::fprintf(stderr, "measuring a bare libssh2 client: echo, idle...\n");
  measure_client<BareClient>(
      peers, open_bare,
      [](BareClient& client) {
        // The thread blocks in one read for the whole window.
        const std::string self = "/proc/self/task/" + std::to_string(::gettid());
        // The lambda runs on the calling thread, so its own task directory is the client's thread.
        const ThreadTally before = thread_tally(self);
        // One read blocks for the whole window and returns empty when it times out.
        client.read_some(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleWindow));
        const ThreadTally after = thread_tally(self);
        return ThreadTally{after.wakeups - before.wakeups, after.cpu_seconds - before.cpu_seconds};
      },
      bare);
  std::fprintf(stderr, "measuring OpenSSH's ssh client: echo, idle...\n");
  measure_client<OpenSshClient>(
      peers, open_ssh,
      [](OpenSshClient& client) {
        // One thread: the process is the thread.
        const std::string process = "/proc/" + std::to_string(client.pid());
        // The process directory gives the main thread's status and schedstat, which stand for
        // OpenSSH here.
        const ThreadTally before = thread_tally(process);
        std::this_thread::sleep_for(kIdleWindow);
        const ThreadTally after = thread_tally(process);
        return ThreadTally{after.wakeups - before.wakeups, after.cpu_seconds - before.cpu_seconds};
      },
      ssh);
  std::fprintf(stderr, "measuring Ctrl+C in a flood through qel-bridge...\n");
  {
    std::vector<double> ms;
    // Five runs on fresh bridges. The median is reported.
    for (int i = 0; i < 5; ++i) ms.push_back(pump_ctrl_c_once(peers));
    pump.ctrl_c_ms = median(ms);
  }
  std::fprintf(stderr, "measuring connect times, the three clients taking turns...\n");
  {
    // One bridge process for all pump connect runs.
    test::BridgeProcess bridge;
    std::vector<double> pump_ms, bare_ms, ssh_ms;
    for (int i = 0; i < kConnectRuns; ++i) {
      pump_ms.push_back(pump_connect_once(bridge, peers));
      bare_ms.push_back(client_connect_once<BareClient>(peers, open_bare));
      ssh_ms.push_back(client_connect_once<OpenSshClient>(peers, open_ssh));
    }
    pump.connect_ms = median(pump_ms);
    bare.connect_ms = median(bare_ms);
    ssh.connect_ms = median(ssh_ms);
  }

  std::printf(
      "\nSSH on loopback: %zu bytes of output (median of %d runs), %d keystrokes (%d counted), "
      "idle %lld s, connect median of %d\n\n",
      kOutputBytes, kThroughputRuns, kKeystrokes, kKeystrokes - 20,
      static_cast<long long>(std::chrono::seconds(kIdleWindow).count()), kConnectRuns);
  std::printf("%-38s %10s %12s %12s   %-30s %s\n", "measure", "qel pump", "bare libssh2",
              "openssh ssh", "target (qel pump)", "");
  auto mb = [](const Figures& f) { return f.throughput / 1e6; };
  char target[128];
  // The throughput target is 0.8 of OpenSSH's median.
  std::snprintf(target, sizeof target, ">= %.3f (0.8 x openssh)", 0.8 * ssh.throughput / 1e6);
  print_row("output throughput", pump, bare, ssh, mb, "MB/s", target,
            pump.throughput >= 0.8 * ssh.throughput);
  std::printf("%-38s %10s %12s %12s   %-30s %s\n", "output byte-exact", pump.exact ? "yes" : "NO",
              bare.exact ? "yes" : "NO", ssh.exact ? "yes" : "NO", "yes",
              pump.exact ? "met" : "MISSED");
  print_row(
      "echo round trip median", pump, bare, ssh, [](const Figures& f) { return f.echo_median; },
      "ms", "<= 1", pump.echo_median <= 1.0);
  print_row(
      "echo round trip p99", pump, bare, ssh, [](const Figures& f) { return f.echo_p99; }, "ms",
      "<= 3", pump.echo_p99 <= 3.0);
  // Integer division plus one: with a keepalive every 4 s, for example, 10 / 4 + 1 = 3 wake-ups
  // are allowed.
  std::snprintf(target, sizeof target, "<= %lld (keepalives, 1 per %d s)",
                static_cast<long long>(
                    std::chrono::seconds(kIdleWindow).count() / qel::ssh::kKeepaliveSeconds + 1),
                qel::ssh::kKeepaliveSeconds);
  print_row(
      "idle wake-ups of the session thread", pump, bare, ssh,
      [](const Figures& f) { return f.idle_wakeups; }, "in 10 s", target,
      pump.idle_wakeups <=
          std::chrono::seconds(kIdleWindow).count() / qel::ssh::kKeepaliveSeconds + 1);
  print_row(
      "idle CPU, session thread", pump, bare, ssh,
      [](const Figures& f) { return f.idle_thread_percent; }, "% core", "<= 0.05",
      pump.idle_thread_percent <= 0.05);
  print_row(
      "idle CPU, whole client process", pump, bare, ssh,
      [](const Figures& f) { return f.idle_percent; }, "% core", "<= 0.05",
      pump.idle_percent <= 0.05);
  // The connect target allows 10 % over the bare client's median.
  std::snprintf(target, sizeof target, "<= %.1f (1.1 x bare)", 1.1 * bare.connect_ms);
  print_row(
      "connect to first shell byte", pump, bare, ssh, [](const Figures& f) { return f.connect_ms; },
      "ms", target, pump.connect_ms <= 1.1 * bare.connect_ms);
  // Only the pump is measured here, so the other two columns print "-".
  std::printf("%-38s %10.3f %12s %12s   %-30s %s\n", "Ctrl+C in a flood to the prompt (ms)",
              pump.ctrl_c_ms, "-", "-", "<= 1000", pump.ctrl_c_ms <= 1000 ? "met" : "MISSED");
  std::printf(
      "\nThe pump's figures include qel-bridge's JSON lines (the bridge acknowledges output once "
      "written). Its wake-ups and thread CPU are the session thread's (named qel-session); the "
      "bare client's are its one thread blocked in a read, OpenSSH's its one process.\n");
  return 0;
}
