#pragma once

// A pump channel that follows a script, for driving the session pump through
// would-block, partial writes, errors, end-of-file, output held inside the
// library and failed keepalives without a server.
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ssh/library_error.hpp"
#include "ssh/shell_channel.hpp"

namespace qel::ssh::test {

// One scripted read result: bytes, or a negative libssh2 code when `code` < 0.
struct ReadStep {
  std::string bytes;
  long code = 0;
};

// A shared record of what happened, in order: channel calls and events.
struct Journal {
  std::vector<std::string> entries;
  void add(std::string entry) { entries.push_back(std::move(entry)); }
  std::vector<std::string> matching(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.rfind(prefix, 0) == 0) out.push_back(e);
    return out;
  }
  // Index of the first entry equal to `entry`, or -1.
  long index_of(const std::string& entry) const {
    for (std::size_t i = 0; i < entries.size(); ++i)
      if (entries[i] == entry) return static_cast<long>(i);
    return -1;
  }
};

class ScriptedChannel final : public ShellChannel {
 public:
  explicit ScriptedChannel(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
  ~ScriptedChannel() override { journal_->add("released"); }

  // Write results in order: a non-negative value takes at most that many bytes,
  // a negative one is returned as the error code. Empty script: take everything.
  std::deque<long> write_script;
  std::deque<ReadStep> stdout_script;
  std::deque<ReadStep> stderr_script;
  // Reports end-of-file once the output scripts are used up.
  bool eof_when_drained = false;
  // Called at the start of every write (to post commands from "inside" a round).
  std::function<void()> on_write;
  // What the library waits for after the round (the pump's wait plan follows it).
  BlockDirections blocked;
  // Whether output waits inside the library (the socket would not announce it);
  // asked once per round that ends with a wait. Empty: never.
  std::function<bool()> buffered;
  // Results of the maintenance after each round, in order (then 0), and the time
  // it reports until the next keepalive.
  std::deque<long> maintain_script;
  std::chrono::milliseconds keepalive_every{10000};

  long write(const char* data, std::size_t size) override {
    if (on_write) on_write();
    long take = static_cast<long>(size);
    if (!write_script.empty()) {
      const long step = write_script.front();
      write_script.pop_front();
      if (step < 0) {
        journal_->add("write-error " + std::to_string(step));
        return step;
      }
      take = std::min(take, step);
    }
    journal_->add("write " + std::string(data, static_cast<std::size_t>(take)));
    return take;
  }

  long read(int stream, char* buffer, std::size_t size) override {
    journal_->add("read " + std::to_string(stream));
    auto& script = stream == 0 ? stdout_script : stderr_script;
    if (script.empty()) return kLibWouldBlock;
    ReadStep step = std::move(script.front());
    script.pop_front();
    if (step.code < 0) return step.code;
    // A step longer than the buffer is handed out over several reads.
    if (step.bytes.size() > size) {
      script.push_front(ReadStep{step.bytes.substr(size)});
      step.bytes.resize(size);
    }
    std::copy(step.bytes.begin(), step.bytes.end(), buffer);
    return static_cast<long>(step.bytes.size());
  }

  bool eof() override { return eof_when_drained && stdout_script.empty() && stderr_script.empty(); }

  void window_change(std::uint32_t cols, std::uint32_t rows) override {
    journal_->add("resize " + std::to_string(cols) + "x" + std::to_string(rows));
  }
  void close() override { journal_->add("close"); }
  void wait_closed() override { journal_->add("wait-closed"); }
  std::string error_text(int code) override {
    return "[Session(" + std::to_string(code) + ")] scripted failure";
  }

  int socket() const override { return -1; }
  BlockDirections blocked_on() override { return blocked; }
  bool output_buffered() override { return buffered && buffered(); }
  long maintain(std::chrono::milliseconds& next) override {
    next = keepalive_every;
    if (maintain_script.empty()) return 0;
    const long code = maintain_script.front();
    maintain_script.pop_front();
    if (code < 0) journal_->add("maintain-error " + std::to_string(code));
    return code;
  }

 private:
  std::shared_ptr<Journal> journal_;
};

}  // namespace qel::ssh::test
