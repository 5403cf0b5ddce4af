/*
 * Reads a private key file on Windows. It opens the UTF-8 path as UTF-16 and reads 4096-byte
 * chunks into wiping memory up to the size limit, then returns a Secret. Read failures and the
 * limit both leave the loop with an error code, so the handle is closed and the chunk wiped in one
 * place.
 */
#include <windows.h>

#include "common/os/system_error.hpp"
#include "common/secure_wipe.hpp"
#include "common/utf16.hpp"
#include "common/wiping_allocator.hpp"
#include "ssh/key_file.hpp"
#include "ssh/ssh_texts.hpp"

namespace qel::ssh {

namespace {

Error unreadable(DWORD error_number) {
  return fail(std::string(texts::kKeyFileUnreadable) +
              os::system_error_text(static_cast<int>(error_number)));
}

}  // namespace

Result<Secret> read_key_file(const std::string& path) {
  const std::u16string wide = utf8_to_utf16(path);
  HANDLE file =
      ::CreateFileW(reinterpret_cast<const wchar_t*>(wide.c_str()), GENERIC_READ, FILE_SHARE_READ,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return unreadable(::GetLastError());
  WipingString data;
  char chunk[4096];
  DWORD failure = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file, chunk, sizeof chunk, &got, nullptr)) {
      failure = ::GetLastError();
      break;
    }
    if (got == 0) break;
    // A file of exactly 1 MiB passes, and one byte more yields ERROR_FILE_TOO_LARGE.
    if (data.size() + got > kKeyFileLimit) {
      failure = ERROR_FILE_TOO_LARGE;
      break;
    }
    data.append(chunk, got);
  }
  ::CloseHandle(file);
  secure_wipe(chunk, sizeof chunk);
  if (failure != ERROR_SUCCESS) {
    secure_wipe(data.data(), data.size());
    return unreadable(failure);
  }
  Secret key(data.data(), data.size());
  secure_wipe(data.data(), data.size());
  return key;
}

}  // namespace qel::ssh
