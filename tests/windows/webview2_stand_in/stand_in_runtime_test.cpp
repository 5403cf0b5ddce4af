// The real qel.exe under Wine, hosting the stand-in WebView2 runtime
// (runtime.cpp), with this test playing the page: it sends what the page's
// bridge script would post and reads what qel.exe answers and posts, over the
// stand-in's line channel. The stand-in is laid out and registered as the
// runtime is (a versioned folder named in the registry). Every run ends with
// the checks that hold for all: no call from another thread than the UI
// thread, no release too many, and, once the engine has ended, nothing handed
// out still held but the environment that waits for the engine's end.
//
// Needs QEL_TEST_WINDOW_PROGRAM (qel.exe), QEL_TEST_STAND_IN_RUNTIME (the
// stand-in's EmbeddedBrowserWebView.dll), and a Wine prefix with a display
// (scripts/test-windows.sh gives all three).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_process.hpp"
#include "common/base64.hpp"
#include "ssh_server.hpp"
#include "system_texts.hpp"

namespace qel::test {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kOrigin[] = "https://qel.localhost";
constexpr char kEntry[] = "https://qel.localhost/index.html";
constexpr char kRuntimeKey[] =
    "HKCU\\Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::string from_base64(const std::string& text) {
  std::string out;
  if (!qel::base64_decode_append(text, out)) ADD_FAILURE() << "not Base64: " << text;
  return out;
}

std::string to_base64(const std::string& bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += digits[(n >> shift) & 63];
  }
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// The stand-in's folder layout and registry entry, once for the whole program.
class RegisteredRuntime {
 public:
  static bool ready() {
    static RegisteredRuntime runtime;
    return runtime.ok_;
  }

 private:
  RegisteredRuntime() {
    const std::string dll = env_or_empty("QEL_TEST_STAND_IN_RUNTIME");
    if (dll.empty() || env_or_empty("QEL_TEST_WINDOW_PROGRAM").empty()) return;
    char pattern[] = "/tmp/qel-stand-in-runtime-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    folder_ = pattern;
    const fs::path version = fs::path(folder_) / "Application" / "130.0.2849.39";
    fs::create_directories(version / "EBWebView" / "x64");
    fs::copy_file(dll, version / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll");
    const std::string windows_path = run_command({"winepath", "-w", version.string()}, "", true)
                                         .output.substr(0, std::string::npos);
    std::string path = windows_path;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    ok_ = run_command({"wine", "reg", "add", kRuntimeKey, "/v", "EBWebView", "/t", "REG_SZ", "/d",
                       path, "/f", "/reg:32"},
                      "", true)
              .status == 0;
    std::atexit([] {
      run_command({"wine", "reg", "delete", kRuntimeKey, "/f", "/reg:32"}, "", true);
      std::error_code ignored;
      fs::remove_all(folder_, ignored);
    });
  }
  static inline std::string folder_;
  bool ok_ = false;
};

// One run of qel.exe with the stand-in, and the line channel to it.
class Qel {
 public:
  explicit Qel(std::vector<std::string> env = {}) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 1);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    env.push_back("QEL_STAND_IN_PORT=" + std::to_string(ntohs(address.sin_port)));

    char pattern[] = "/tmp/qel-stand-in-run-XXXXXX";
    ::mkdtemp(pattern);
    folder_ = pattern;
    const std::string program = env_or_empty("QEL_TEST_WINDOW_PROGRAM");
    const std::string errors = folder_ + "/stderr";
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const std::string& entry : env) ::putenv(::strdup(entry.c_str()));
      const int out = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out, 1);
      ::dup2(out, 2);
      ::execlp("wine", "wine", program.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    reader_ = std::thread([this] { read_loop(); });
  }

  ~Qel() {
    // QEL_TEST_STAND_IN_TRACE=1: every line of a failed test's run.
    if (::testing::Test::HasFailure() && !env_or_empty("QEL_TEST_STAND_IN_TRACE").empty()) {
      for (const std::string& line : lines()) std::fprintf(stderr, "| %.300s\n", line.c_str());
      std::fprintf(stderr, "| stderr: %s\n", error_output().c_str());
    }
    if (pid_ > 0 && !exit_status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (link_ >= 0) ::shutdown(link_, SHUT_RDWR);
    reader_.join();
    if (link_ >= 0) ::close(link_);
    ::close(listener_);
    fs::remove_all(folder_);
  }

  void send(const std::string& line) {
    const std::string all = line + "\n";
    ASSERT_TRUE(wait_connected()) << "the stand-in never called";
    for (std::size_t done = 0; done < all.size();) {
      const ssize_t sent = ::send(link_, all.data() + done, all.size() - done, MSG_NOSIGNAL);
      ASSERT_GT(sent, 0);
      done += static_cast<std::size_t>(sent);
    }
  }

  // The first line not yet taken that matches, waiting for it ("" on timeout).
  std::string wait(const std::function<bool(const std::string&)>& match,
                   std::chrono::milliseconds timeout = 20s) {
    std::unique_lock lock(mutex_);
    std::string found;
    changed_.wait_for(lock, timeout, [&] {
      for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (taken_[i] || !match(lines_[i])) continue;
        taken_[i] = true;
        found = lines_[i];
        return true;
      }
      return closed_;
    });
    return found;
  }
  std::string wait_prefix(const std::string& prefix, std::chrono::milliseconds timeout = 20s) {
    return wait([&](const std::string& line) { return starts_with(line, prefix); }, timeout);
  }
  // Sends a command and waits for the stand-in to have done it.
  void command(const std::string& line) {
    send(line);
    const std::string verb = line.substr(0, line.find(' '));
    EXPECT_NE(wait_prefix("done " + verb), "") << line;
  }

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> lines_with(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : lines())
      if (starts_with(line, prefix)) out.push_back(line);
    return out;
  }

  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exit_status_ && std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return exit_status_;
  }
  std::string error_output() const {
    std::ifstream in(folder_ + "/stderr", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // --- the page's side

  // Waits for the page's entry to have been loaded (the first time, or again).
  bool wait_page() { return wait_prefix(std::string("loaded ") + kEntry, 30s) != ""; }

  int post_request(const std::string& cmd, const json& args) {
    const int id = next_id_++;
    send(std::string("message ") + kEntry + " " +
         json{{"id", id}, {"cmd", cmd}, {"args", args}}.dump());
    return id;
  }
  // The answer qel.exe posted for the request ({"timeout": true} if none came).
  json answer(int id, std::chrono::milliseconds timeout = 30s) {
    const std::string line = wait(
        [id](const std::string& text) {
          if (!starts_with(text, "posted-json ")) return false;
          const json message = json::parse(text.substr(12), nullptr, false);
          return message.is_object() && message.contains("id") && message["id"] == id;
        },
        timeout);
    if (line.empty()) return json{{"timeout", true}};
    return json::parse(line.substr(12));
  }
  json call(const std::string& cmd, const json& args, std::chrono::milliseconds timeout = 30s) {
    return answer(post_request(cmd, args), timeout);
  }
  int answers_for(int id) const {
    int count = 0;
    for (const std::string& line : lines_with("posted-json ")) {
      const json message = json::parse(line.substr(12), nullptr, false);
      if (message.is_object() && message.contains("id") && message["id"] == id) ++count;
    }
    return count;
  }

  // Every event qel.exe posted so far, as [event, payload] with output data
  // as raw bytes, from messages and from shared buffers alike.
  std::vector<json> events() const {
    std::vector<json> out;
    for (const std::string& line : lines()) {
      if (starts_with(line, "posted-json ")) {
        const json message = json::parse(line.substr(12), nullptr, false);
        if (!message.is_object() || !message.contains("events")) continue;
        for (json event : message["events"]) {
          if (event[1].contains("data") && event[1]["data"].is_string())
            event[1]["data"] = from_base64(event[1]["data"].get<std::string>());
          out.push_back(event);
        }
      } else if (starts_with(line, "posted-buffer ")) {
        const auto w = words(line);
        const std::string body = w.size() > 4 ? from_base64(w[4]) : "";
        const std::size_t end = body.find('\n');
        const json batch = json::parse(body.substr(0, end), nullptr, false);
        std::size_t at = end + 1;
        for (json event : batch) {
          if (event.size() > 2) {
            const std::size_t size = event[2].get<std::size_t>();
            event[1]["data"] = body.substr(at, size);
            at += size;
            event.erase(2);
          }
          out.push_back(event);
        }
      }
    }
    return out;
  }

  // Closes the window as its close box does and waits for the program's end.
  std::optional<int> close() {
    command("close");
    return wait_exit(20s);
  }

  // What holds for every run, checked once the program has ended.
  void expect_clean_end() {
    for (const std::string& line : lines()) {
      EXPECT_FALSE(starts_with(line, "wrong-thread ")) << line;
      EXPECT_FALSE(starts_with(line, "over-release ")) << line;
      EXPECT_FALSE(starts_with(line, "call-after-release ")) << line;
      EXPECT_FALSE(starts_with(line, "deferral-completed-twice ")) << line;
    }
    // After the engine's last end, only the environment that heard it is held.
    const auto ledgers = lines_with("ledger");
    ASSERT_FALSE(ledgers.empty()) << "the engine never ended";
    const auto held = words(ledgers.back());
    ASSERT_LE(held.size(), 2u) << ledgers.back();
    if (held.size() == 2) {
      EXPECT_TRUE(starts_with(held[1], "ICoreWebView2Environment#")) << ledgers.back();
    }
  }

 private:
  bool wait_connected() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [&] { return link_ >= 0 || closed_; }) && link_ >= 0;
  }

  void read_loop() {
    pollfd wait_for{listener_, POLLIN, 0};
    for (int waited = 0; waited < 600 && ::poll(&wait_for, 1, 100) == 0; ++waited) {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
    }
    const int link =
        (wait_for.revents & POLLIN) ? ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    {
      std::lock_guard lock(mutex_);
      link_ = link;
      if (link < 0) closed_ = true;
    }
    changed_.notify_all();
    if (link < 0) return;
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t got = ::recv(link, chunk, sizeof chunk, 0);
      if (got <= 0) break;
      pending.append(chunk, static_cast<std::size_t>(got));
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
        lines_.push_back(pending.substr(0, end));
        taken_.push_back(false);
        pending.erase(0, end + 1);
      }
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
  }

  std::string folder_;
  pid_t pid_ = -1;
  int listener_ = -1;
  int link_ = -1;
  int next_id_ = 1;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::vector<bool> taken_;
  bool closed_ = false;
  bool stopping_ = false;
};

// Connects to the server through qel.exe, trusting its key, and starts the
// session: its id in `id`.
void open_session(Qel& qel, SshServer& server, TestUser& user, int cols, int rows,
                  std::string& id) {
  const json connected = qel.call("connect_ssh",
                                  {{"host", "127.0.0.1"},
                                   {"port", server.port()},
                                   {"username", user.name()},
                                   {"password", user.password()},
                                   {"credentialId", nullptr},
                                   {"trustedFingerprint", server.fingerprint()},
                                   {"cols", cols},
                                   {"rows", rows}},
                                  60s);
  ASSERT_TRUE(connected.contains("result")) << connected.dump();
  id = connected["result"].get<std::string>();
  ASSERT_TRUE(qel.call("start_ssh_session", {{"sessionId", id}}).contains("result"));
}

#define QEL_REQUIRE_STAND_IN()                                                             \
  do {                                                                                     \
    if (env_or_empty("QEL_TEST_WINDOW_PROGRAM").empty())                                   \
      GTEST_SKIP() << "needs qel.exe and the stand-in runtime (run by "                    \
                      "scripts/test-windows.sh)";                                          \
    ASSERT_TRUE(RegisteredRuntime::ready()) << "cannot lay out and register the stand-in"; \
  } while (0)

struct Response {
  int status = 0;
  std::string reason, headers, body;
  bool served = false;
};

Response response_of(const std::string& line) {
  const auto w = words(line);
  Response r;
  if (w.size() < 6) return r;
  r.served = true;
  r.status = std::atoi(w[2].c_str());
  r.reason = from_base64(w[3]);
  r.headers = from_base64(w[4]);
  r.body = from_base64(w[5]);
  return r;
}

// Answers the dialog qel.exe shows (a script dialog or a notice) as a user
// would, once it is there: its "dialog-answered <title> <texts>" line, or ""
// when none came within some seconds or `give_up` said so first.
std::string answer_dialog(Qel& qel, int button, const std::string& typed,
                          const std::function<bool()>& give_up) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < deadline && !give_up()) {
    qel.send("answer-dialog " + std::to_string(button) + " " +
             (typed.empty() ? "" : to_base64(typed)));
    const std::string reply = qel.wait([](const std::string& l) {
      return l == "no-dialog" || starts_with(l, "dialog-answered ");
    });
    if (starts_with(reply, "dialog-answered ")) return reply;
    std::this_thread::sleep_for(50ms);
  }
  return "";
}

class StandInRuntime : public ::testing::Test {
 protected:
  void SetUp() override { QEL_REQUIRE_STAND_IN(); }
};

TEST_F(StandInRuntime, ThePageIsServedFromResourcesAndEverythingElseIsRefused) {
  Qel qel;
  // The entry, as the engine asks for it after the first navigation.
  const std::string first = qel.wait_prefix(std::string("response ") + kEntry + " ", 30s);
  ASSERT_NE(first, "") << "qel.exe never loaded its page";
  const Response page = response_of(first);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.reason, "OK");
  EXPECT_NE(page.headers.find("Content-Type: text/html"), std::string::npos) << page.headers;
  EXPECT_NE(page.headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos)
      << page.headers;
  EXPECT_NE(page.body.find("<html"), std::string::npos);
  // The bridge was in place before the page: the script came first.
  const auto lines = qel.lines();
  std::size_t script = lines.size(), navigation = lines.size();
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], "call ICoreWebView2.AddScriptToExecuteOnDocumentCreated ") &&
        script == lines.size())
      script = i;
    if (starts_with(lines[i], "call ICoreWebView2.Navigate ") && navigation == lines.size())
      navigation = i;
  }
  ASSERT_LT(script, lines.size());
  EXPECT_LT(script, navigation);
  EXPECT_NE(from_base64(words(lines[script])[2]).find("chrome.webview"), std::string::npos);

  // A script of the page, and a file that is not there.
  qel.command(std::string("request ") + kOrigin + "/assets/does-not-exist.js");
  const Response missing = response_of(
      qel.wait_prefix(std::string("response ") + kOrigin + "/assets/does-not-exist.js"));
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.reason, "Not Found");
  EXPECT_NE(missing.headers.find("Content-Security-Policy: "), std::string::npos);

  // Every way out is refused; the page's own origin is not.
  struct Refusal {
    std::string command;
    std::string expected;
  };
  const std::vector<Refusal> refusals = {
      {"navigate https://example.com/", "navigation main https://example.com/ cancelled"},
      {"navigate file:///C:/windows/win.ini",
       "navigation main file:///C:/windows/win.ini cancelled"},
      {"frame https://example.com/frame", "navigation frame https://example.com/frame cancelled"},
      {std::string("frame ") + kOrigin + "/index.html",
       std::string("navigation frame ") + kOrigin + "/index.html allowed"},
      {"new-window https://example.com/", "new-window handled=1"},
      {std::string("new-window ") + kEntry, "new-window handled=1"},
      {"download https://example.com/file.zip", "download cancel=1"},
      {std::string("permission 1 ") + kEntry, "permission state=2"},  // microphone: denied
      {std::string("permission 6 ") + kEntry, "permission state=2"},  // clipboard read
      {"request https://example.com/x.js", "response https://example.com/x.js unfiltered"},
  };
  for (const Refusal& r : refusals) {
    qel.command(r.command);
    EXPECT_NE(qel.wait([&](const std::string& line) { return line == r.expected; }, 5s), "")
        << r.command;
  }
  // Messages from elsewhere are not taken; the page's are, once.
  const int stray = 900;
  qel.send("message https://example.com/ " + json{{"id", stray},
                                                  {"cmd", "send_ssh_input"},
                                                  {"args", {{"sessionId", "x"}, {"data", "x"}}}}
                                                 .dump());
  const json own = qel.call("send_ssh_input", {{"sessionId", "x"}, {"data", "x"}});
  EXPECT_TRUE(own.contains("error")) << own.dump();
  EXPECT_EQ(qel.answers_for(stray), 0);

  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

TEST_F(StandInRuntime, CommandsAreAnsweredExactlyOnce) {
  Qel qel;
  ASSERT_TRUE(qel.wait_page());
  // Inline (answered on the UI thread) and task commands (on a worker), a
  // request that is wrong but has an id, and one without a known name.
  const int inline_id = qel.post_request("send_ssh_input", {{"sessionId", "nope"}, {"data", "x"}});
  const int task_id = qel.post_request("connect_ssh", {{"host", "127.0.0.1"},
                                                       {"port", 0},
                                                       {"username", "u"},
                                                       {"password", "p"},
                                                       {"credentialId", nullptr},
                                                       {"trustedFingerprint", nullptr},
                                                       {"cols", 80},
                                                       {"rows", 24}});
  const int unknown_id = qel.post_request("no_such_command", json::object());
  qel.send(std::string("message ") + kEntry + " {\"id\": 77, \"cmd\": 5}");
  const json inline_answer = qel.answer(inline_id);
  const json task_answer = qel.answer(task_id);
  const json unknown_answer = qel.answer(unknown_id);
  const json invalid_answer = qel.answer(77);
  EXPECT_EQ(inline_answer.value("error", ""), texts::kNoActiveSession) << inline_answer.dump();
  EXPECT_EQ(task_answer.value("error", ""), texts::kBadPort) << task_answer.dump();
  EXPECT_TRUE(unknown_answer.contains("error")) << unknown_answer.dump();
  EXPECT_TRUE(invalid_answer.contains("error")) << invalid_answer.dump();
  // A message that is not text (the bridge posts only text) is not taken.
  qel.send(std::string("message-json ") + kEntry + " {\"id\": 78, \"cmd\": \"disconnect_ssh\"}");
  // A last round trip: everything before it has been answered by then.
  EXPECT_TRUE(qel.call("send_ssh_input", {{"sessionId", "last"}, {"data", "x"}}).contains("error"));
  for (int id : {inline_id, task_id, unknown_id, 77}) EXPECT_EQ(qel.answers_for(id), 1) << id;
  EXPECT_EQ(qel.answers_for(78), 0);
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

// A real SSH session through qel.exe: output arrives whole, in order and
// byte-exact, as shared buffers (read-only, each closed once posted) or, on a
// runtime without them, as JSON messages.
void run_ssh_session(bool shared_buffers) {
  TestUser user;
  SshServer server({user.name()});
  // Lines of every length up to 199 and all byte values a shell passes on.
  std::string data;
  for (int i = 0; data.size() < 300000; ++i) {
    data += "line " + std::to_string(i) + " ";
    for (int k = 0; k < i % 200; ++k) data += static_cast<char>('!' + (i * 7 + k) % 94);
    data += "\n";
  }
  user.write_file("data.txt", data);

  Qel qel(shared_buffers ? std::vector<std::string>{}
                         : std::vector<std::string>{"QEL_STAND_IN_NO_SHARED_BUFFERS=1"});
  ASSERT_TRUE(qel.wait_page());
  std::string id;
  ASSERT_NO_FATAL_FAILURE(open_session(qel, server, user, 120, 40, id));
  ASSERT_TRUE(
      qel.call("send_ssh_input", {{"sessionId", id}, {"data", "cat data.txt; echo END-$((6*7))\r"}})
          .contains("result"));

  // Output is acknowledged as it is drawn; the session reads on meanwhile.
  std::string output;
  std::size_t acknowledged = 0;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (output.find("END-42") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    output.clear();
    for (const json& event : qel.events())
      if (event[0] == "ssh-output" && event[1]["session_id"] == id)
        output += event[1]["data"].get<std::string>();
    if (output.size() > acknowledged) {
      qel.post_request("ack_ssh_output",
                       {{"sessionId", id}, {"bytes", output.size() - acknowledged}});
      acknowledged = output.size();
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_NE(output.find("END-42"), std::string::npos) << output.size() << " bytes arrived";
  std::string expected;
  for (char c : data) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_NE(output.find(expected), std::string::npos) << "output not whole or not in order";

  const auto buffers = qel.lines_with("posted-buffer ");
  const auto json_events = qel.lines_with("posted-json {\"events\"");
  if (shared_buffers) {
    EXPECT_FALSE(buffers.empty());
    EXPECT_TRUE(json_events.empty());
    for (const std::string& line : buffers) {
      const auto w = words(line);
      EXPECT_EQ(w[2], "0") << "not read-only: " << line.substr(0, 40);
      EXPECT_EQ(qel.lines_with("buffer-closed " + w[1]).size(), 1u) << "buffer " << w[1];
    }
  } else {
    EXPECT_TRUE(buffers.empty());
    EXPECT_FALSE(json_events.empty());
  }
  EXPECT_TRUE(qel.call("disconnect_ssh", {{"sessionId", id}}).contains("result"));
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

TEST_F(StandInRuntime, SshOutputArrivesInOrderAsSharedBuffers) {
  QEL_REQUIRE_ROOT();
  run_ssh_session(true);
}

TEST_F(StandInRuntime, SshOutputArrivesInOrderAsJsonWithoutSharedBuffers) {
  QEL_REQUIRE_ROOT();
  run_ssh_session(false);
}

TEST_F(StandInRuntime, ScriptDialogsAreAnsweredThroughADeferral) {
  Qel qel;
  ASSERT_TRUE(qel.wait_page());
  struct Case {
    int kind;  // alert, confirm, prompt, beforeunload
    std::string message, default_text;
    int button;  // IDOK 1, IDCANCEL 2; 0: no dialog is shown
    std::string typed;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, "服务器已保存", "", 1, "", "script-dialog accepted=1  deferred=1"},
      {1, "删除这台服务器？", "", 1, "", "script-dialog accepted=1  deferred=1"},
      {1, "删除这台服务器？", "", 2, "", "script-dialog accepted=0  deferred=1"},
      {2, "新名称", "旧名称", 1, "新的名字",
       "script-dialog accepted=1 " + to_base64("新的名字") + " deferred=1"},
      {2, "新名称", "旧名称", 2, "", "script-dialog accepted=0  deferred=1"},
      {3, "", "", 0, "", "script-dialog accepted=1  deferred=0"},
  };
  for (const Case& c : cases) {
    qel.command("dialog " + std::to_string(c.kind) + " " + to_base64(c.message) + " " +
                to_base64(c.default_text.empty() ? " " : c.default_text));
    if (c.button != 0) {
      // The dialog comes from the window's queue, after the event has returned.
      const auto w = words(answer_dialog(qel, c.button, c.typed, [] { return false; }));
      ASSERT_EQ(w.size(), 3u) << "no dialog for kind " << c.kind;
      EXPECT_NE(from_base64(w[2]).find(c.message), std::string::npos) << from_base64(w[2]);
    }
    EXPECT_EQ(qel.wait_prefix("script-dialog "), c.expected) << c.kind << " " << c.message;
  }
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

TEST_F(StandInRuntime, LostProcessesReloadThePageOrRestartTheEngine) {
  Qel qel;
  ASSERT_TRUE(qel.wait_page());
  // Kinds the page outlives: nothing is reloaded, commands go on.
  for (int kind : {2, 3, 4, 5, 6, 7, 8, 9}) {
    qel.command("process-failed " + std::to_string(kind));
    EXPECT_TRUE(qel.call("send_ssh_input", {{"sessionId", "x"}, {"data", "x"}}).contains("error"))
        << kind;
  }
  EXPECT_EQ(qel.lines_with("call ICoreWebView2.Navigate ").size(), 1u);
  // The page's process gone: the page is loaded again.
  qel.command("process-failed 1");
  ASSERT_TRUE(qel.wait_page()) << "no reload after the page's process went";
  EXPECT_TRUE(qel.call("send_ssh_input", {{"sessionId", "x"}, {"data", "x"}}).contains("error"));
  // The browser gone: a new engine, a new view, the page again.
  qel.command("process-failed 0");
  EXPECT_NE(qel.wait_prefix("environment 2", 20s), "");
  ASSERT_TRUE(qel.wait_page()) << "no page after the engine's restart";
  EXPECT_TRUE(qel.call("send_ssh_input", {{"sessionId", "x"}, {"data", "x"}}).contains("error"));
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

TEST_F(StandInRuntime, WindowChangesReachTheController) {
  Qel qel;
  ASSERT_TRUE(qel.wait_page());
  auto bounds_after = [&](const std::string& change) {
    const std::size_t before = qel.lines_with("call ICoreWebView2Controller.put_Bounds ").size();
    qel.send("window " + change);
    const auto done = words(qel.wait_prefix("window-done "));
    const auto bounds = qel.lines_with("call ICoreWebView2Controller.put_Bounds ");
    EXPECT_GT(bounds.size(), before) << change;
    EXPECT_EQ(done.size(), 4u);
    if (bounds.size() > before && done.size() == 4) {
      EXPECT_EQ(bounds.back(),
                "call ICoreWebView2Controller.put_Bounds 0 0 " + done[1] + " " + done[2])
          << change;
    }
  };
  bounds_after("size 900 700");
  bounds_after("dpi 40 1300");  // the suggested frame is taken, and the view fits it
  const auto count = [&](const std::string& line) { return qel.lines_with(line).size(); };
  const std::size_t hidden = count("call ICoreWebView2Controller.put_IsVisible 0");
  qel.send("window minimize");
  EXPECT_EQ(words(qel.wait_prefix("window-done ")).back(), "1");
  EXPECT_GT(count("call ICoreWebView2Controller.put_IsVisible 0"), hidden);
  const std::size_t shown = count("call ICoreWebView2Controller.put_IsVisible 1");
  qel.send("window restore");
  qel.wait_prefix("window-done ");
  EXPECT_GT(count("call ICoreWebView2Controller.put_IsVisible 1"), shown);
  const std::size_t moved = count("call ICoreWebView2Controller.NotifyParentWindowPositionChanged");
  qel.send("window move 70 60");
  qel.wait_prefix("window-done ");
  EXPECT_GT(count("call ICoreWebView2Controller.NotifyParentWindowPositionChanged"), moved);
  const std::size_t focused = count("call ICoreWebView2Controller.MoveFocus ");
  qel.send("window focus");
  qel.wait_prefix("window-done ");
  EXPECT_GT(count("call ICoreWebView2Controller.MoveFocus "), focused);
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

// A setup call that fails: the start ends as with a runtime that does not
// work (a notice, status 101, and a line naming the call on standard error).
TEST_F(StandInRuntime, ASetupCallThatFailsEndsTheStartWithTheRuntimeNotice) {
  for (const std::string call :
       {"ICoreWebView2.add_NavigationStarting", "ICoreWebView2.AddWebResourceRequestedFilter",
        "ICoreWebView2Settings6.put_AreDefaultScriptDialogsEnabled",
        "ICoreWebView2.AddScriptToExecuteOnDocumentCreated"}) {
    SCOPED_TRACE(call);
    Qel qel({"QEL_STAND_IN_FAIL=" + call});
    EXPECT_NE(qel.wait_prefix("failed " + call), "");
    // The notice is answered as the user would; then the program ends. A
    // page that loads instead means the start went on.
    const std::string answered = answer_dialog(qel, 1, "", [&] {
      return !qel.lines_with("loaded ").empty() || qel.wait_exit(0ms).has_value();
    });
    if (answered.empty()) {
      ADD_FAILURE() << "no notice was shown";
      continue;
    }
    EXPECT_EQ(qel.wait_exit(), 101);
    const std::string errors = qel.error_output();
    const std::string method = call.substr(call.find('.') + 1);
    bool named = false;
    for (std::size_t at = 0, end; (end = errors.find('\n', at)) != std::string::npos;
         at = end + 1) {
      const std::string line = errors.substr(at, end - at);
      if (line.find(texts::kStartFailure) != std::string::npos &&
          line.find(method + ": HRESULT 0x80004005") != std::string::npos)
        named = true;
    }
    EXPECT_TRUE(named) << errors;
    EXPECT_EQ(qel.lines_with("loaded ").size(), 0u);
  }
}

// What a lost post to the page leaves on standard error: the call and its
// result, never what the message held.
std::string lost_post_line(const std::string& call) {
  return "QEL: a message to the page was lost (" + call + ": HRESULT 0x80004005)";
}

TEST_F(StandInRuntime, AFailedAnswerPostIsReported) {
  Qel qel({"QEL_STAND_IN_FAIL=ICoreWebView2.PostWebMessageAsJson"});
  ASSERT_TRUE(qel.wait_page());
  qel.post_request("disconnect_ssh", {{"sessionId", "session-4711-of-the-user"}});
  EXPECT_NE(qel.wait_prefix("failed ICoreWebView2.PostWebMessageAsJson"), "");
  EXPECT_EQ(qel.close(), 0);
  const std::string errors = qel.error_output();
  EXPECT_NE(errors.find(lost_post_line("PostWebMessageAsJson")), std::string::npos) << errors;
  EXPECT_EQ(errors.find("session-4711"), std::string::npos) << errors;
  // The answer counts as given: it is not posted a second time.
  EXPECT_EQ(qel.lines_with("call ICoreWebView2.PostWebMessageAsJson").size(), 1u);
  qel.expect_clean_end();
}

// Session output that cannot be handed to the page as a shared buffer is
// reported the same way, without the output, and the session goes on.
TEST_F(StandInRuntime, AFailedSharedBufferIsReported) {
  QEL_REQUIRE_ROOT();
  TestUser user;
  SshServer server({user.name()});
  for (const std::string call : {"ICoreWebView2Environment12.CreateSharedBuffer",
                                 "ICoreWebView2_17.PostSharedBufferToScript"}) {
    SCOPED_TRACE(call);
    Qel qel({"QEL_STAND_IN_FAIL=" + call});
    ASSERT_TRUE(qel.wait_page());
    std::string id;
    ASSERT_NO_FATAL_FAILURE(open_session(qel, server, user, 80, 24, id));
    EXPECT_NE(qel.wait_prefix("failed " + call), "");
    // Still answered: the session lives on.
    EXPECT_TRUE(qel.call("send_ssh_input", {{"sessionId", id}, {"data", "echo OUT-$((6*7))\r"}})
                    .contains("result"));
    EXPECT_TRUE(qel.call("disconnect_ssh", {{"sessionId", id}}).contains("result"));
    EXPECT_EQ(qel.close(), 0);
    const std::string errors = qel.error_output();
    EXPECT_NE(errors.find(lost_post_line(call.substr(call.find('.') + 1))), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("OUT-"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(user.name()), std::string::npos) << errors;
    qel.expect_clean_end();
  }
}

TEST_F(StandInRuntime, ClosingWhileTheViewIsBeingCreatedIsANormalEnd) {
  Qel qel({"QEL_STAND_IN_HOLD_CONTROLLER=1"});
  EXPECT_NE(qel.wait_prefix("call ICoreWebView2Environment.CreateCoreWebView2Controller"), "");
  qel.command("close");
  EXPECT_NE(qel.wait_prefix("controller-aborted"), "");
  EXPECT_EQ(qel.wait_exit(), 0);
  EXPECT_EQ(qel.error_output().find(texts::kStartFailure), std::string::npos) << qel.error_output();
  qel.expect_clean_end();
}

// After a lost browser process the new engine starts once the old one has
// reported its exit (it holds the profile's folder until then), or after some
// 5 s without that report; closing then waits for the new engine's end.
TEST_F(StandInRuntime, TheEngineRestartsOnlyOnceTheOldOneHasEnded) {
  struct Case {
    int old_exit_ms;  // when the lost browser reports its exit
    bool waits_for_the_report;
  };
  for (const Case& c : {Case{500, true}, Case{7000, false}}) {
    SCOPED_TRACE(c.old_exit_ms);
    Qel qel({"QEL_STAND_IN_BROWSER_EXIT_MS=" + std::to_string(c.old_exit_ms)});
    ASSERT_TRUE(qel.wait_page());
    qel.command("process-failed 0");
    const auto lost = std::chrono::steady_clock::now();
    ASSERT_NE(qel.wait_prefix("environment 2", 20s), "");
    const auto waited = std::chrono::steady_clock::now() - lost;
    const auto lines = qel.lines();
    const auto index_of = [&](const std::string& line) {
      return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    if (c.waits_for_the_report) {
      // The old browser had let go of the profile's folder before the new start.
      EXPECT_LT(index_of("browser-exited-delivered 1"), index_of("environment 2"));
      EXPECT_TRUE(qel.lines_with("folder-still-in-use").empty());
    } else {
      EXPECT_GE(waited, 4s);
      EXPECT_LT(waited, 8s);
      EXPECT_EQ(qel.lines_with("browser-exited 1").size(), 0u);
    }
    ASSERT_TRUE(qel.wait_page());
    // The old engine's late report does not stand for the new one's end.
    if (!c.waits_for_the_report) {
      EXPECT_NE(qel.wait_prefix("browser-exited-delivered 1", 10s), "");
    }
    // Closing now waits for the new engine's end, not the old one's.
    EXPECT_EQ(qel.close(), 0);
    EXPECT_EQ(qel.lines_with("browser-exited-delivered 2").size(), 1u)
        << "qel.exe ended before its engine had";
    qel.expect_clean_end();
  }
}

// The view keeps drags within the page working (refusing external drops would
// stop every drag) and shows the page's background until the page has drawn.
TEST_F(StandInRuntime, DragAndDropWithinThePageIsLeftOn) {
  Qel qel;
  ASSERT_TRUE(qel.wait_page());
  EXPECT_TRUE(qel.lines_with("call ICoreWebView2Controller4.put_AllowExternalDrop 0").empty());
  // A=255 R=8 G=12 B=18
  EXPECT_EQ(qel.lines_with("call ICoreWebView2Controller2.put_DefaultBackgroundColor ").size(), 1u);
  EXPECT_EQ(
      qel.lines_with("call ICoreWebView2Controller2.put_DefaultBackgroundColor ff080c12").size(),
      1u);
  EXPECT_EQ(qel.close(), 0);
  qel.expect_clean_end();
}

}  // namespace
}  // namespace qel::test
