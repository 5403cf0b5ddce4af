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
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
  }

 private:
  std::mutex mutex_;
  std::FILE* out_;
};

}  // namespace qel
