#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {

// One payload key with its text value; payloads keep their keys in this order.
using EventField = std::pair<std::string, std::string>;

// Where events go: any thread may hold the sink and emit a named event to every
// listener of the page. Delivery failures are swallowed; late events after the
// window has gone are dropped.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, std::vector<EventField> payload) noexcept = 0;
};

using EventSinkPtr = std::shared_ptr<EventSink>;

}  // namespace qel
