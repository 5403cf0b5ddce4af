// The window program's command-line options.
#pragma once

#include <span>

#include "common/result.hpp"

namespace qel::window {

// The program reads no options of its own except one: `--automation` lets
// WebKitWebDriver drive the window (used by the window tests).
struct LaunchOptions {
  bool automation = false;
};

// arguments excludes the program name. Anything but a single `--automation` is refused.
Result<LaunchOptions> parse_launch_options(std::span<const char* const> arguments);

}  // namespace qel::window
