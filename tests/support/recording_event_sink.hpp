#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "common/event_sink.hpp"

namespace qel::test {

// An event sink that keeps every event, for tests that wait for one.
class RecordingEventSink final : public EventSink {
 public:
  struct Event {
    std::string name;
    std::vector<EventField> payload;
    std::string field(const std::string& key) const {
      for (const auto& [k, v] : payload)
        if (k == key) return v;
      return "<none>";
    }
  };

  void emit(std::string_view event, std::vector<EventField> payload) noexcept override {
    std::lock_guard lock(mutex_);
    events_.push_back({std::string(event), std::move(payload)});
    changed_.notify_all();
  }

  // Waits (bounded) until at least `count` events have come; all of them.
  std::vector<Event> wait_for(std::size_t count,
                              std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Event> events_;
};

}  // namespace qel::test
