#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace qel {

// Writes whole lines to a stream from any thread; lines never interleave.
class LineWriter {
 public:
  explicit LineWriter(std::FILE* out) : out_(out) {}

  void write_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

  // Waits for a line being written to finish, flushes, and drops every later
  // line. The host calls it before it ends the process, so that a session thread
  // that is still sending events never leaves half a line behind.
  void close() {
    std::lock_guard lock(mutex_);
    std::fflush(out_);
    closed_ = true;
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
  bool closed_ = false;
};

}  // namespace qel
