#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/os/child_process.hpp"
#include "common/os/children.hpp"

namespace qel::os {

int count_running_children() {
  const pid_t self = getpid();
  int running = 0;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "stat");
    std::string stat;
    if (!std::getline(file, stat)) continue;  // already gone
    // "pid (comm) state ppid ...": the command name may hold spaces and parentheses.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    if (!(fields >> state >> parent)) continue;
    // A child started to outlive this program (a Remote Desktop client) is not
    // waited for.
    if (parent == self && state != 'Z' && state != 'X' && !is_detached_child(std::stoi(name)))
      ++running;
  }
  return running;
}

}  // namespace qel::os
