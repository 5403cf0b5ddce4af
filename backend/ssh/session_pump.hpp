#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "ssh/shell_channel.hpp"
#include "ssh/session_queue.hpp"

namespace qel::ssh {

// Largest read per stream and round; each non-empty read is one ssh-output event.
inline constexpr std::size_t kReadChunk = 8192;
// Pause between rounds: keeps an idle session cheap and a keystroke's wait short.
inline constexpr std::chrono::milliseconds kRoundPause{8};

// What a session thread owns for its whole life.
struct SessionThreadState {
  EventSinkPtr events;
  std::string session_id;
  std::unique_ptr<ShellChannel> channel;
  SessionReceiver receiver;
};

// How the pump waits between rounds (tests replace the clock).
struct PumpPace {
  std::chrono::milliseconds pause = kRoundPause;
  std::function<void(std::chrono::milliseconds)> sleep;  // empty: the real clock
};

// Runs one session to its end on the calling thread: waits for the start
// command, pumps input and output in rounds, closes the channel, announces
// "disconnected" last and releases everything.
void run_session(SessionThreadState state, PumpPace pace = {});

}  // namespace qel::ssh
