#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qel::test {

using namespace std::chrono_literals;

// Runs the headless host qel-bridge as a child process and talks its JSON-lines
// protocol: requests on its standard input, answers and events from its standard
// output (collected by a reader thread), its standard error passed through.
class BridgeProcess {
 public:
  // Extra environment entries "NAME=value" are added to (or replace) the test's own.
  explicit BridgeProcess(std::vector<std::string> extra_env = {});
  ~BridgeProcess();
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;

  // Sends a request and returns its id.
  int send(const std::string& cmd, const nlohmann::json& args);
  // Writes one raw line (for malformed-input tests).
  void send_raw(const std::string& line);
  // Writes bytes as they are, without a line end (a line sent in pieces).
  void write_raw(const std::string& bytes);
  // The answer line for this id ({"id","ok"} or {"id","error"}), or nothing on timeout.
  std::optional<nlohmann::json> wait_answer(int id, std::chrono::milliseconds timeout = 30s);
  // send + wait_answer; a timeout gives {"timeout": true}.
  nlohmann::json call(const std::string& cmd, const nlohmann::json& args,
                      std::chrono::milliseconds timeout = 30s);

  // The first event line (not yet taken by an earlier wait_event) that matches,
  // waiting for it; events before it that do not match stay available.
  std::optional<nlohmann::json> wait_event(const std::function<bool(const nlohmann::json&)>& match,
                                           std::chrono::milliseconds timeout = 30s);
  // Every event line received so far, in arrival order.
  std::vector<nlohmann::json> events() const;
  // Every output line received so far (answers and events), in arrival order.
  std::vector<nlohmann::json> lines() const;
  // Output lines that were not valid JSON (must stay empty).
  std::vector<std::string> garbage() const;

  // Closes the host's standard input (end of requests).
  void close_input();
  // Waits for the host to exit; its exit status, or nothing on timeout.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 30s);
  pid_t pid() const { return pid_; }

  // Path of the qel-bridge binary this build made.
  static std::string binary_path();

 private:
  void read_loop();

  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  int next_id_ = 1;
  std::optional<int> exit_status_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  std::vector<nlohmann::json> events_;
  std::vector<bool> event_taken_;
  std::map<int, nlohmann::json> answers_;
  std::vector<std::string> garbage_;
  bool output_closed_ = false;
};

// True when the tests run as root (needed for sshd, users and namespaces).
bool running_as_root();

}  // namespace qel::test
