#include "process_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace qel::test {

namespace {

struct Mapping {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string name;
};

std::vector<Mapping> readable_mappings(pid_t pid) {
  std::vector<Mapping> out;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  for (std::string line; std::getline(maps, line);) {
    std::istringstream fields(line);
    std::string range;
    std::string perms;
    std::string offset;
    std::string device;
    std::string inode;
    Mapping mapping;
    fields >> range >> perms >> offset >> device >> inode;
    std::getline(fields >> std::ws, mapping.name);
    if (perms.empty() || perms[0] != 'r') continue;
    // The kernel's own pages cannot be read through the file.
    if (mapping.name == "[vvar]" || mapping.name == "[vsyscall]") continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    out.push_back(std::move(mapping));
  }
  return out;
}

}  // namespace

MemoryScan find_in_process_memory(pid_t pid, std::string_view needle) {
  MemoryScan scan;
  const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || needle.empty()) {
    if (fd >= 0) ::close(fd);
    return scan;
  }
  constexpr std::size_t kBlock = 1 << 20;
  std::string block;
  for (const Mapping& mapping : readable_mappings(pid)) {
    // Blocks overlap by the needle's length less one, so that no hit is cut in two.
    for (std::uint64_t at = mapping.start; at < mapping.end;) {
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kBlock + needle.size() - 1, mapping.end - at));
      block.resize(want);
      const ssize_t got = ::pread(fd, block.data(), want, static_cast<off_t>(at));
      if (got <= 0) break;
      scan.readable = true;
      const std::string_view seen(block.data(), static_cast<std::size_t>(got));
      for (auto hit = seen.find(needle); hit != std::string_view::npos;
           hit = seen.find(needle, hit + 1)) {
        char address[32];
        std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(at + hit));
        scan.hits.push_back(std::string(address) + " " +
                            (mapping.name.empty() ? "[anonymous]" : mapping.name));
      }
      if (static_cast<std::size_t>(got) < want || at + got >= mapping.end) break;
      at += kBlock;
    }
  }
  ::close(fd);
  return scan;
}

}  // namespace qel::test
