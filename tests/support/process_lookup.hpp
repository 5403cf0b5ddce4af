#pragma once

// Looking for processes and programs from a test, and waiting (bounded) for a
// condition.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "rdp_stand_in.hpp"

namespace qel::test {

// Whether an executable of this name lies on PATH.
inline bool on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

// Running processes (not zombies) whose parent is `parent` and whose command is `name`.
inline std::vector<pid_t> children_named(const std::string& name, pid_t parent = ::getpid()) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_file("/proc/" + pid + "/stat");
    const auto close_paren = stat.rfind(')');
    const auto open_paren = stat.find('(');
    if (close_paren == std::string::npos || open_paren == std::string::npos) continue;
    const std::string comm = stat.substr(open_paren + 1, close_paren - open_paren - 1);
    // After ") " come the state and the parent's id.
    const char state = stat[close_paren + 2];
    const int ppid = std::atoi(stat.c_str() + close_paren + 4);
    if (comm == name && ppid == parent && state != 'Z') found.push_back(std::stoi(pid));
  }
  return found;
}

// Polls `done` until it holds or the time is up; its last answer.
template <class Predicate>
bool within(std::chrono::milliseconds limit, Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

}  // namespace qel::test
