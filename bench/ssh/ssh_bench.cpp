// SSH benchmark on loopback against a throwaway OpenSSH server: the session pump
// (through qel-bridge, as the page uses it) side by side with a bare blocking
// libssh2 client and OpenSSH's own ssh client. Prints figures; never fails on them.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bare_client.hpp"
#include "bridge_process.hpp"
#include "openssh_client.hpp"
#include "ssh_server.hpp"

namespace qel::bench {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kKeystrokes = 220;  // the first 20 warm up and are not counted
constexpr int kConnectRuns = 15;
constexpr auto kIdleWindow = 10s;
constexpr std::size_t kOutputBytes = 4 * 1024 * 1024;
// The pump reads at most 8,192 bytes per stream per round and pauses 8 ms.
constexpr double kDesignBound = 8192.0 / 0.008;  // bytes per second

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const std::size_t index =
      std::min(values.size() - 1, static_cast<std::size_t>(p * (values.size() - 1) + 0.5));
  return values[index];
}

std::string decode_base64(const std::string& text) {
  auto value = [](char c) -> unsigned {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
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
  double total = 0;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* tasks = ::opendir(dir.c_str())) {
    while (dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.') continue;
      std::ifstream stat(dir + "/" + entry->d_name + "/schedstat");
      double on_cpu_ns = 0;
      if (stat >> on_cpu_ns) total += on_cpu_ns / 1e9;
    }
    ::closedir(tasks);
  }
  return total;
}

double thread_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Figures {
  double throughput = 0;  // bytes per second
  bool exact = false;
  double echo_median = 0;
  double echo_p99 = 0;
  double idle_percent = 0;
  double connect_ms = 0;
};

// ---- the pump, through qel-bridge -------------------------------------------

struct Peers {
  test::TestUser& user;
  test::SshServer& shell_server;
  test::SshServer& output_server;
  std::string big;
  std::string askpass;
};

// The request the page would send; the fingerprint is looked up once per server
// (running ssh-keygen inside a timed region would bill it to the pump).
json connect_args(const test::SshServer& server, const test::TestUser& user) {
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

bool is_for(const json& e, const std::string& name, const std::string& id) {
  return e["event"] == name && e["payload"]["session_id"] == id;
}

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
  auto e =
      bridge.wait_event([&](const json& line) { return is_for(line, "ssh-output", id); }, limit);
  if (!e) return std::nullopt;
  return decode_base64((*e)["payload"]["data"].get<std::string>());
}

void drain_outputs(test::BridgeProcess& bridge, const std::string& id) {
  while (next_output(bridge, id, 300ms)) {
  }
}

void measure_pump(const Peers& peers, Figures& f) {
  {  // throughput: the output server's session prints the file and ends
    test::BridgeProcess bridge;
    const std::string id = open_bridge_session(bridge, peers.output_server, peers.user);
    std::string out;
    Clock::time_point first{}, last{};
    std::size_t first_size = 0;
    for (;;) {
      auto e = bridge.wait_event(
          [&](const json& l) {
            return is_for(l, "ssh-output", id) ||
                   (is_for(l, "ssh-status", id) && l["payload"]["status"] == "disconnected");
          },
          60s);
      if (!e || (*e)["event"] == "ssh-status") break;
      const auto now = Clock::now();
      const std::string bytes = decode_base64((*e)["payload"]["data"].get<std::string>());
      if (out.empty()) {
        first = now;
        first_size = bytes.size();
      }
      last = now;
      out += bytes;
    }
    f.exact = out == peers.big;
    f.throughput = static_cast<double>(out.size() - first_size) / (ms_between(first, last) / 1e3);
  }
  test::BridgeProcess bridge;
  const std::string id = open_bridge_session(bridge, peers.shell_server, peers.user);
  {  // keystroke to echo, with `cat` holding the terminal in echoing line mode
    drain_outputs(bridge, id);
    bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "cat\r"}});
    drain_outputs(bridge, id);
    std::mt19937 random(7);
    std::vector<double> samples;
    for (int i = 0; i < kKeystrokes; ++i) {
      // Keystrokes come at random moments, not in step with the pump's rounds.
      std::this_thread::sleep_for(std::chrono::microseconds(2000 + random() % 20000));
      const char key = static_cast<char>('a' + i % 26);
      const auto start = Clock::now();
      bridge.send("send_ssh_input", {{"sessionId", id}, {"data", std::string(1, key)}});
      for (;;) {
        auto bytes = next_output(bridge, id, 5s);
        if (!bytes) throw std::runtime_error("pump: echo did not arrive");
        if (bytes->find(key) != std::string::npos) break;
      }
      if (i >= 20) samples.push_back(ms_between(start, Clock::now()));
    }
    f.echo_median = percentile(samples, 0.5);
    f.echo_p99 = percentile(samples, 0.99);
    bridge.send("send_ssh_input", {{"sessionId", id}, {"data", "\x04"}});
    drain_outputs(bridge, id);
  }
  {  // idle: one open session, nothing to do
    std::this_thread::sleep_for(1s);
    const double before = process_cpu_seconds(bridge.pid());
    std::this_thread::sleep_for(kIdleWindow);
    const double used = process_cpu_seconds(bridge.pid()) - before;
    f.idle_percent = 100.0 * used / std::chrono::duration<double>(kIdleWindow).count();
  }
  bridge.call("disconnect_ssh", {{"sessionId", id}});
}

// Connect to the first byte of the shell's output, through qel-bridge.
double pump_connect_once(test::BridgeProcess& bridge, const Peers& peers) {
  const auto start = Clock::now();
  const std::string id = open_bridge_session(bridge, peers.shell_server, peers.user);
  if (!next_output(bridge, id, 30s)) throw std::runtime_error("pump: no prompt");
  const double took = ms_between(start, Clock::now());
  bridge.call("disconnect_ssh", {{"sessionId", id}});
  return took;
}

// ---- the other two clients, behind one small interface -----------------------

template <class Client>
void measure_client(const Peers& peers,
                    const std::function<std::unique_ptr<Client>(const test::SshServer&)>& open,
                    const std::function<double(Client&)>& idle_cpu, Figures& f) {
  {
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
      if (out.size() >= peers.big.size()) break;
    }
    f.exact = out == peers.big;
    f.throughput = static_cast<double>(out.size() - first_size) / (ms_between(first, last) / 1e3);
  }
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
  f.idle_percent = 100.0 * idle_cpu(*client) / std::chrono::duration<double>(kIdleWindow).count();
}

template <class Client>
double client_connect_once(
    const Peers& peers,
    const std::function<std::unique_ptr<Client>(const test::SshServer&)>& open) {
  const auto start = Clock::now();
  auto client = open(peers.shell_server);
  if (client->read_some(30s).empty()) throw std::runtime_error("no prompt");
  return ms_between(start, Clock::now());
}

void print_row(const char* name, const Figures& pump, const Figures& bare, const Figures& ssh,
               const std::function<double(const Figures&)>& get, const char* unit,
               const std::string& target, bool met) {
  std::printf("%-30s %10.3f %12.3f %12.3f   %-28s %s\n",
              (std::string(name) + " (" + unit + ")").c_str(), get(pump), get(bare), get(ssh),
              target.c_str(), met ? "met" : "MISSED");
}

}  // namespace
}  // namespace qel::bench

int main() {
  using namespace qel;
  using namespace qel::bench;
  if (::geteuid() != 0) {
    std::fprintf(stderr, "needs root (starts sshd, creates a user): use bench/ssh/run.sh\n");
    return 2;
  }
  test::TestUser user;
  test::SshServer shell_server({user.name()});
  test::SshServerOptions output_options;
  output_options.force_command = "stty raw -echo; cat \"$HOME/big\"";
  test::SshServer output_server({user.name()}, output_options);
  std::string big(kOutputBytes, '\0');
  std::mt19937 random(99);
  for (char& c : big) c = static_cast<char>(random() & 0xFF);
  user.write_file("big", big);
  const std::string askpass = write_askpass_script(shell_server.directory());
  Peers peers{user, shell_server, output_server, big, askpass};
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
  std::fprintf(stderr, "measuring the pump through qel-bridge...\n");
  measure_pump(peers, pump);
  std::fprintf(stderr, "measuring a bare libssh2 client...\n");
  measure_client<BareClient>(
      peers, open_bare,
      [](BareClient& client) {
        // The thread blocks in one read for the whole window.
        const double before = thread_cpu_seconds();
        client.read_some(std::chrono::duration_cast<std::chrono::milliseconds>(kIdleWindow));
        return thread_cpu_seconds() - before;
      },
      bare);
  std::fprintf(stderr, "measuring OpenSSH's ssh client...\n");
  measure_client<OpenSshClient>(
      peers, open_ssh,
      [](OpenSshClient& client) {
        const double before = process_cpu_seconds(client.pid());
        std::this_thread::sleep_for(kIdleWindow);
        return process_cpu_seconds(client.pid()) - before;
      },
      ssh);
  std::fprintf(stderr, "measuring connect times, the three clients taking turns...\n");
  {
    test::BridgeProcess bridge;
    std::vector<double> pump_ms, bare_ms, ssh_ms;
    for (int i = 0; i < kConnectRuns; ++i) {
      pump_ms.push_back(pump_connect_once(bridge, peers));
      bare_ms.push_back(client_connect_once<BareClient>(peers, open_bare));
      ssh_ms.push_back(client_connect_once<OpenSshClient>(peers, open_ssh));
    }
    pump.connect_ms = percentile(pump_ms, 0.5);
    bare.connect_ms = percentile(bare_ms, 0.5);
    ssh.connect_ms = percentile(ssh_ms, 0.5);
  }

  std::printf(
      "\nSSH on loopback: %zu bytes of output, %d keystrokes (%d counted), idle %lld s, "
      "connect median of %d\n",
      kOutputBytes, kKeystrokes, kKeystrokes - 20,
      static_cast<long long>(std::chrono::seconds(kIdleWindow).count()), kConnectRuns);
  std::printf("pump design bound: 8192 bytes per stream per round, 8 ms pause = %.3f MB/s\n\n",
              kDesignBound / 1e6);
  std::printf("%-30s %10s %12s %12s   %-28s %s\n", "measure", "qel pump", "bare libssh2",
              "openssh ssh", "target (qel pump)", "");
  auto mb = [](const Figures& f) { return f.throughput / 1e6; };
  char target[128];
  std::snprintf(target, sizeof target, ">= %.3f (0.95 x bound)", 0.95 * kDesignBound / 1e6);
  print_row("output throughput", pump, bare, ssh, mb, "MB/s", target,
            pump.throughput >= 0.95 * kDesignBound);
  std::printf("%-30s %10s %12s %12s   %-28s %s\n", "output byte-exact", pump.exact ? "yes" : "NO",
              bare.exact ? "yes" : "NO", ssh.exact ? "yes" : "NO", "yes",
              pump.exact ? "met" : "MISSED");
  print_row(
      "echo round trip median", pump, bare, ssh, [](const Figures& f) { return f.echo_median; },
      "ms", "<= 12.5", pump.echo_median <= 12.5);
  print_row(
      "echo round trip p99", pump, bare, ssh, [](const Figures& f) { return f.echo_p99; }, "ms",
      "(none)", true);
  print_row(
      "idle CPU, one session", pump, bare, ssh, [](const Figures& f) { return f.idle_percent; },
      "% core", "<= 0.7", pump.idle_percent <= 0.7);
  std::snprintf(target, sizeof target, "<= %.1f (1.1 x bare)", 1.1 * bare.connect_ms);
  print_row(
      "connect to first shell byte", pump, bare, ssh, [](const Figures& f) { return f.connect_ms; },
      "ms", target, pump.connect_ms <= 1.1 * bare.connect_ms);
  std::printf(
      "\nThe pump's figures include qel-bridge's JSON lines; its idle CPU is the whole "
      "qel-bridge process.\n");
  return 0;
}
