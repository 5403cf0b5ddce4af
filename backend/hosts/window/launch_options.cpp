// Parsing the window program's command line.
#include "hosts/window/launch_options.hpp"

#include <string>
#include <string_view>

namespace qel::window {

Result<LaunchOptions> parse_launch_options(std::span<const char* const> arguments) {
  LaunchOptions options;
  for (const char* argument : arguments) {
    std::string_view text = argument != nullptr ? argument : "";
    // A second --automation fails this test and falls through to the refusal, so a repeated flag
    // is rejected like any unknown one; a null argument is reported as empty quotes.
    if (text == "--automation" && !options.automation) {
      options.automation = true;
      continue;
    }
    return fail("unsupported command-line argument \"" + std::string(text) + "\"");
  }
  return options;
}

}  // namespace qel::window
