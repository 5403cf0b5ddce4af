#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qel::ssh {

// Which way the library is stuck: it waits for the socket to bring data
// (inbound) or to take the rest of a packet (outbound).
struct BlockDirections {
  bool inbound = false;
  bool outbound = false;
};

// What the session thread needs of an open shell channel, shaped like the
// non-blocking libssh2 calls it stands for, so the pump can be driven by a
// scripted channel as well as by a real server. Counts and codes follow libssh2:
// a result >= 0 is a byte count, a negative one is a libssh2 error code
// (kLibWouldBlock and kLibTimedOut mean "try again later").
class ShellChannel {
 public:
  virtual ~ShellChannel() = default;

  // Writes on stream 0 (standard input of the shell). After "try again later"
  // the caller offers the same bytes again, possibly followed by more.
  virtual long write(const char* data, std::size_t size) = 0;
  // Reads stream 0 (standard output) or 1 (extended data, standard error).
  virtual long read(int stream, char* buffer, std::size_t size) = 0;
  // Whether the server has sent end-of-file and no data waits unread.
  virtual bool eof() = 0;
  // Requests a window change to these sizes in characters (pixels 0).
  virtual void window_change(std::uint32_t cols, std::uint32_t rows) = 0;
  // Sends end-of-file and the close request.
  virtual void close() = 0;
  // Waits for the server's close; on a non-blocking session a single attempt.
  virtual void wait_closed() = 0;
  // The library error text ("[Session(<code>)] <message>") for a failed call.
  virtual std::string error_text(int code) = 0;

  // What the session thread waits on between rounds: the connection's socket
  // (-1 when there is none), and what the library's last call waited for.
  virtual int socket() const = 0;
  virtual BlockDirections blocked_on() = 0;
  // Whether output for either stream has already been taken off the socket by
  // the library and waits for a read: the socket alone would not announce it.
  virtual bool output_buffered() = 0;
  // Looks after the connection between rounds: finishes what an earlier call
  // left half sent where it can, and sends a keepalive when one is due. Sets
  // `next` to the time until the next keepalive. 0, or a negative libssh2 code
  // when the connection failed.
  virtual long maintain(std::chrono::milliseconds& next) = 0;
};

}  // namespace qel::ssh
