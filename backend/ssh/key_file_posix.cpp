/*
 * Reads a private key file on POSIX in 4096-byte chunks into wiping memory, refusing files over
 * the size limit, and hands back a Secret. Every exit after the open wipes both the stack chunk
 * and the bytes gathered so far.
 */
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include "common/os/fd.hpp"
#include "common/os/system_error.hpp"
#include "common/secure_wipe.hpp"
#include "common/wiping_allocator.hpp"
#include "ssh/key_file.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

Error unreadable(int error_number) {
  return fail(std::string(texts::kKeyFileUnreadable) + os::system_error_text(error_number));
}

}  // namespace

Result<Secret> read_key_file(const std::string& path) {
  // Non-blocking, so that a FIFO named by mistake cannot hold the connect.
  os::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!fd.is_open()) return unreadable(errno);
  WipingString data;
  char chunk[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    // A signal interrupting the read is not an error, so the read is simply tried again.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error_number = errno;
      secure_wipe(chunk, sizeof chunk);
      secure_wipe(data.data(), data.size());
      return unreadable(error_number);
    }
    if (got == 0) break;
    // The check comes before appending, so the buffer never holds more than the limit. With
    // 1046528 bytes read, another full 4096-byte chunk is refused with EFBIG.
    if (data.size() + static_cast<std::size_t>(got) > kKeyFileLimit) {
      secure_wipe(chunk, sizeof chunk);
      secure_wipe(data.data(), data.size());
      return unreadable(EFBIG);
    }
    data.append(chunk, static_cast<std::size_t>(got));
  }
  secure_wipe(chunk, sizeof chunk);
  Secret key(data.data(), data.size());
  secure_wipe(data.data(), data.size());
  return key;
}

}  // namespace qel::ssh
