#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "common/event_sink.hpp"
#include "ssh/round_wait.hpp"
#include "ssh/session_queue.hpp"
#include "ssh/shell_channel.hpp"

namespace qel::ssh {

// Largest read per stream and round; each non-empty read is one ssh-output event.
inline constexpr std::size_t kReadChunk = 8192;
// Output sent to the page but not yet acknowledged as drawn (ack_ssh_output)
// beyond which the pump stops reading from the channel. The server then fills
// the channel's window and waits, so a flood can neither grow memory without
// bound nor bury the page; 256 KiB is a few frames of a fast terminal, and a
// round reads at most 16 KiB past it.
inline constexpr std::size_t kUnacknowledgedLimit = 256 * 1024;

// What a session thread owns for its whole life.
struct SessionThreadState {
  EventSinkPtr events;
  std::string session_id;
  std::unique_ptr<ShellChannel> channel;
  SessionReceiver receiver;
  // What the server said before the login, with terminal line ends: the first
  // output once the session starts. Empty when it said nothing.
  std::string banner = {};
};

// How the pump waits between rounds (tests replace it). Empty: on the command
// queue's wake handle and the channel's socket, as the plan says.
using RoundWaiter = std::function<WaitOutcome(const WaitPlan&)>;

// Runs one session to its end on the calling thread: waits for the start
// command, pumps input and output in rounds, closes the channel, announces
// "disconnected" last and releases everything. Between rounds it sleeps until
// there is work: a command, data or room on the socket, or a keepalive due.
void run_session(SessionThreadState state, RoundWaiter wait = {});

}  // namespace qel::ssh
