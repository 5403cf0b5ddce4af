#pragma once

// An Xvfb of the test's own for programs that need a display (a Remote Desktop
// client showing a server's desktop), on the display number Xvfb picks itself
// (-displayfd). Stopped by its pid when the object goes.
#include <sys/types.h>

#include <string>

namespace qel::test {

class VirtualDisplay {
 public:
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  // ":<number>", or empty when Xvfb did not start.
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

}  // namespace qel::test
