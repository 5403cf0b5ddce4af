#include <string.h>

#include "common/os/system_error.hpp"

namespace qel::os {

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return its own static text instead of filling the buffer.
  std::string text = strerror_r(error_number, buffer, sizeof buffer);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  return text + " (os error " + std::to_string(error_number) + ")";
}

}  // namespace qel::os
