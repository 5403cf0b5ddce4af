// Windows: the system's message table (FormatMessageW), in the same
// "<message> (os error N)" shape as elsewhere.
#include <windows.h>

#include <string>

#include "common/os/system_error.hpp"
#include "common/utf16.hpp"

namespace qel::os {

std::string system_error_text(int error_number) {
  wchar_t* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // message, hence the cast; LocalFree releases it below whenever the pointer was set.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error_number), 0, reinterpret_cast<wchar_t*>(&message), 0,
      nullptr);
  std::string text;
  if (length > 0 && message != nullptr) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(message), length);
    // Text that is not valid UTF-16 becomes an empty string here.
    text = utf16_to_utf8(units).value_or(std::string());
  }
  if (message != nullptr) ::LocalFree(message);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  // Reached when the number has no message or its text was only blanks.
  if (text.empty()) text = "Unknown error";
  return text + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace qel::os
