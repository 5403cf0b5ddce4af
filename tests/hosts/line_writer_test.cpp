// The headless host's output: whole lines from any thread, and a close that
// waits for the line in progress.
#include "hosts/bridge/line_writer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qel {
namespace {

using namespace std::chrono_literals;

// An unbuffered stream whose writes land in a string and can be held up.
class HeldStream {
 public:
  HeldStream() {
    cookie_io_functions_t io{};
    // The cookie passed to fopencookie is `this`, so this captureless lambda can cast it back and
    // forward each write; it returns what write() returns, which is always the full size, so stdio
    // sees every byte as taken.
    io.write = [](void* self, const char* data, std::size_t size) -> ssize_t {
      return static_cast<HeldStream*>(self)->write(data, size);
    };
    file_ = fopencookie(this, "w", io);
    // With no buffering, each write on the FILE reaches write() at once, so a hold stops the
    // writer in the middle of its line rather than at some later flush.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~HeldStream() { std::fclose(file_); }

  std::FILE* file() { return file_; }
  // This only sets the flag; the next call to write(), from any thread, appends its bytes and then
  // blocks until release() clears it.
  void hold_next_write() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  // This returns once a writer is parked inside write(); held_ is never reset, so a later call
  // returns at once.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    hold_ = false;
    changed_.notify_all();
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  // The bytes are appended before blocking, so text() already shows a held line; waiting on
  // changed_ drops mutex_, which lets text() and release() run in the meantime.
  ssize_t write(const char* data, std::size_t size) {
    std::unique_lock lock(mutex_);
    text_.append(data, size);
    if (hold_) {
      held_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    return static_cast<ssize_t>(size);
  }

  std::FILE* file_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool hold_ = false;
  bool held_ = false;
  std::string text_;
};

// Thread t writes 500 lines of 100 + 37t copies of 'a' + t (for t = 2, 174 'c's), so any mixing of
// two lines breaks either the one-letter check or the length check.
TEST(LineWriter, LinesFromManyThreadsNeverInterleave) {
  HeldStream stream;
  LineWriter writer(stream.file());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&writer, t] {
      for (int i = 0; i < 500; ++i) writer.write_line(std::string(100 + t * 37, 'a' + t));
    });
  for (auto& thread : threads) thread.join();
  const std::string text = stream.text();
  std::size_t start = 0;
  int lines = 0;
  // The output ends right after a newline only if start lands exactly on text.size() after the
  // last line.
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line, std::string(line.size(), line[0]));
    EXPECT_EQ(line.size(), 100u + (line[0] - 'a') * 37u);
    ++lines;
  }
  EXPECT_EQ(start, text.size()) << "output ends inside a line";
  EXPECT_EQ(lines, 2000);
}

TEST(LineWriter, CloseWaitsForTheLineInProgressAndSilencesLaterOnes) {
  HeldStream stream;
  LineWriter writer(stream.file());
  writer.write_line("first");
  // Only the next write is held, so "first" has already gone through whole.
  stream.hold_next_write();
  // A session thread is half way through its line when the host wants to end.
  std::thread session([&] { writer.write_line(R"({"event":"ssh-output"})"); });
  stream.wait_until_held();
  auto closing = std::async(std::launch::async, [&] { writer.close(); });
  // close() must still be blocked 100 ms after the session thread parked mid-line.
  EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout)
      << "close() returned while a line was half written";
  stream.release();
  session.join();
  ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
  writer.write_line("after close");
  EXPECT_EQ(stream.text(), "first\n{\"event\":\"ssh-output\"}\n");
}

}  // namespace
}  // namespace qel
