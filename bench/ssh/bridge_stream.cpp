/*
 * Starts the bridge binary as a child with pipes on its stdin and stdout, and speaks its line
 * protocol. send writes one JSON request per line with a rising id. call waits for the line that
 * answers that id, and next_output waits for ssh-output events. Both read through next_line, which
 * keeps unread bytes in buffer_ from start_ on, so a line one reader skips is gone for the other.
 * The destructor closes the child's input, drains its output to end of file, then reaps it.
 */
#include "bridge_stream.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace qel::bench {

namespace {

// Reverse Base64 table: each of the 64 alphabet characters maps to its 6-bit value, and every
// other byte maps to -1.
std::array<int, 256> base64_values() {
  std::array<int, 256> v{};
  v.fill(-1);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(alphabet[i])] = i;
  return v;
}

// Appends to out and stops at the first byte outside the alphabet, so '=' padding or the closing
// quote ends the input. Four characters give three bytes. A tail of two gives one byte, keeping
// the top 8 of its 12 bits. A tail of three gives two bytes from 18 bits: "TWE" builds bits 79236,
// and 79236 >> 10 = 77 ('M'), (79236 >> 2) & 0xFF = 97 ('a').
void decode_into(std::string_view text, std::string& out) {
  static const std::array<int, 256> values = base64_values();
  // Reserves the size a run of full quads would decode to, so most lines append without
  // reallocating.
  out.reserve(out.size() + text.size() / 4 * 3);
  unsigned bits = 0;
  int count = 0;
  for (const char c : text) {
    const int v = values[static_cast<unsigned char>(c)];
    if (v < 0) break;  // padding
    bits = (bits << 6) | static_cast<unsigned>(v);
    if (++count == 4) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 2) out += static_cast<char>(bits >> 4);
  if (count == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
}

}  // namespace

BridgeStream::BridgeStream(const std::string& bridge_binary, std::vector<std::string> extra_env) {
  int in_pipe[2];
  int out_pipe[2];
  // O_CLOEXEC keeps the parent's ends out of the child. The child's own ends still reach it
  // through the dup2 actions, because duplicates do not carry the flag.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> env;
  // The child gets this process's environment with extra_env appended after it. envp points into
  // env's strings, so env must live until the spawn is done.
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  for (auto& e : extra_env) env.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  // A mutable copy, because argv wants char*.
  std::string path = bridge_binary;
  char* argv[] = {path.data(), nullptr};
  const int rc = ::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  // The parent has already closed the child's ends. From then on, end of file on from_child_ means
  // that the child has closed its output.
  if (rc != 0) throw std::runtime_error("cannot start qel-bridge: " + std::string(strerror(rc)));
  // to_child_ is the write end of the child's stdin pipe, and from_child_ is the read end of its
  // stdout pipe.
  to_child_ = in_pipe[1];
  from_child_ = out_pipe[0];
}

// The order matters: the input is closed first so that the child can see end of file. The drain
// then runs until the child closes its output, and only after that does waitpid wait for it.
BridgeStream::~BridgeStream() {
  ::close(to_child_);
  // Drain until the bridge has gone, so that it never blocks on a full pipe.
  char sink[65536];
  while (::read(from_child_, sink, sizeof sink) > 0) {
  }
  ::close(from_child_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

// Answers the next complete line without its newline. It answers nothing once the deadline passes
// or the pipe gives end of file or an error. Lines are consumed by moving start_. Once more than 1
// MiB has been consumed, the front of buffer_ is erased, so the buffer cannot grow without end.
std::optional<std::string> BridgeStream::next_line(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::size_t newline = buffer_.find('\n', start_);
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(start_, newline - start_);
      start_ = newline + 1;
      if (start_ > (1u << 20)) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{from_child_, POLLIN, 0};
    // A poll timeout or interruption goes round again, and the deadline check then ends the wait.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[1 << 16];
    const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

// Each request takes the next id. Answers to requests made with send are never matched to them.
void BridgeStream::send(const std::string& cmd, const nlohmann::json& args) {
  const std::string line =
      nlohmann::json{{"id", next_id_++}, {"cmd", cmd}, {"args", args}}.dump() + "\n";
  if (::write(to_child_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    throw std::runtime_error("qel-bridge input failed");
}

nlohmann::json BridgeStream::call(const std::string& cmd, const nlohmann::json& args,
                                  std::chrono::milliseconds limit) {
  // The id is read before send increments it, so it is the id this request carries.
  const int id = next_id_;
  send(cmd, args);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto got = next_line(std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()));
    if (!got) break;
    // Only lines that start exactly with {"id": are parsed. Event lines that arrive meanwhile are
    // dropped.
    if (got->rfind("{\"id\":", 0) != 0) continue;
    // Parsing with exceptions off turns malformed JSON into a discarded value, which is_object
    // rejects.
    auto answer = nlohmann::json::parse(*got, nullptr, false);
    if (answer.is_object() && answer["id"] == id) return answer;
  }
  throw std::runtime_error("qel-bridge did not answer " + cmd);
}

// Lines that are neither output nor a disconnect are skipped, answers to earlier requests among
// them.
std::optional<BridgeStream::Output> BridgeStream::next_output(std::chrono::milliseconds limit) {
  static const std::string kOutput = "{\"event\":\"ssh-output\"";
  static const std::string kData = "\"data\":\"";
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    auto line = next_line(left);
    if (!line) return std::nullopt;
    if (line->rfind(kOutput, 0) == 0) {
      const std::size_t at = line->find(kData);
      if (at == std::string::npos) continue;
      const std::size_t from = at + kData.size();
      Output out;
      // The data runs up to the next double quote. Base64 has no quote in its alphabet, so that
      // quote is the end of the string.
      decode_into(std::string_view(*line).substr(from, line->find('"', from) - from), out.bytes);
      return out;
    }
    // Any line with "disconnected" in quotes ends the stream, whichever session or request it
    // belongs to.
    if (line->find("\"disconnected\"") != std::string::npos) return Output{{}, true};
  }
}

}  // namespace qel::bench
