// Writing queued events as one answer body for the GTK window's page.
#include "hosts/window/event_batch.hpp"

#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "common/base64.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::window {

namespace {

constexpr std::string_view kOutputData = "data";

}  // namespace

std::string event_batch_body(std::vector<QueuedEvent>& batch) {
  nlohmann::ordered_json events = nlohmann::ordered_json::array();
  std::string bytes;
  for (auto& queued : batch) {
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    bool has_bytes = false;
    const std::size_t start = bytes.size();
    for (auto& [key, value] : queued.payload) {
      // Output data that is not Base64 (never sent by the sessions) goes as text.
      if (queued.event == ssh::texts::kOutputEvent && key == kOutputData && !has_bytes &&
          base64_decode_append(value, bytes)) {
        has_bytes = true;
        payload[key] = nullptr;
        continue;
      }
      payload[key] = std::move(value);
    }
    auto entry = nlohmann::ordered_json::array({std::move(queued.event), std::move(payload)});
    if (has_bytes) entry.push_back(bytes.size() - start);
    events.push_back(std::move(entry));
  }
  std::string body = events.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  body += '\n';  // never inside the JSON, which writes a newline in a string as \n
  body += bytes;
  return body;
}

}  // namespace qel::window
