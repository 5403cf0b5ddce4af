#include "process_memory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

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
    if (mapping.name.starts_with("[vvar") || mapping.name == "[vsyscall]") continue;
    const auto dash = range.find('-');
    if (dash == std::string::npos) continue;
    mapping.start = std::stoull(range.substr(0, dash), nullptr, 16);
    mapping.end = std::stoull(range.substr(dash + 1), nullptr, 16);
    out.push_back(std::move(mapping));
  }
  // AddressSanitizer's shadow on x86-64 (fixed ranges, the high one 15 TiB
  // mapped readable) holds its own markers of which bytes may be touched, never
  // the program's data; only looking up which of its pages are there took a
  // minute per scan of a sanitizer build. A process that has the high shadow
  // mapping where the sanitizer puts it is a sanitizer build: its mappings in
  // the shadow ranges are left out.
  constexpr std::uint64_t kShadowStart = 0x7fff8000ULL;
  constexpr std::uint64_t kHighShadowStart = 0x2008fff7000ULL;
  constexpr std::uint64_t kShadowEnd = 0x10007fff8000ULL;
  const bool sanitized = std::any_of(out.begin(), out.end(), [&](const Mapping& m) {
    return m.start == kHighShadowStart && m.end == kShadowEnd;
  });
  if (sanitized)
    std::erase_if(out,
                  [&](const Mapping& m) { return m.start >= kShadowStart && m.end <= kShadowEnd; });
  return out;
}

// Searches [start, end) of the process's memory, read in blocks that overlap by
// the needle's length less one (so that no hit is cut in two). False when the
// memory could not be read.
bool search_range(int mem_fd, std::uint64_t start, std::uint64_t end, std::string_view needle,
                  const std::string& name, MemoryScan& scan) {
  constexpr std::size_t kBlock = 1 << 20;
  std::string block;
  for (std::uint64_t at = start; at < end; at += kBlock) {
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlock + needle.size() - 1, end - at));
    block.resize(want);
    const ssize_t got = ::pread(mem_fd, block.data(), want, static_cast<off_t>(at));
    if (got <= 0) return false;
    const std::string_view seen(block.data(), static_cast<std::size_t>(got));
    for (auto hit = seen.find(needle); hit != std::string_view::npos;
         hit = seen.find(needle, hit + 1)) {
      char address[32];
      std::snprintf(address, sizeof address, "0x%llx", static_cast<unsigned long long>(at + hit));
      scan.hits.push_back(std::string(address) + " " + (name.empty() ? "[anonymous]" : name));
    }
    if (static_cast<std::size_t>(got) < want) return false;
  }
  return true;
}

}  // namespace

MemoryScan find_in_process_memory(pid_t pid, std::string_view needle) {
  MemoryScan scan;
  if (needle.empty()) return scan;
  const std::string proc = "/proc/" + std::to_string(pid);
  const int mem_fd = ::open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
  const int map_fd = ::open((proc + "/pagemap").c_str(), O_RDONLY | O_CLOEXEC);
  if (mem_fd < 0 || map_fd < 0) {
    if (mem_fd >= 0) ::close(mem_fd);
    if (map_fd >= 0) ::close(map_fd);
    return scan;
  }
  // Only pages that are there (in memory or swapped out) are read: a web engine
  // reserves tens of gigabytes it never touches, and reading through those would
  // take minutes and fill the process's page tables. A page never touched holds
  // zeros.
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  constexpr std::uint64_t kPresent = 1ULL << 63;
  constexpr std::uint64_t kSwapped = 1ULL << 62;
  constexpr std::size_t kEntries = 1 << 16;
  std::vector<std::uint64_t> entries(kEntries);
  for (const Mapping& mapping : readable_mappings(pid)) {
    std::uint64_t run_start = 0;  // start of the current stretch of pages that are there
    bool in_run = false;
    bool failed = false;
    for (std::uint64_t first = mapping.start / page; first < mapping.end / page && !failed;
         first += kEntries) {
      const auto count =
          static_cast<std::size_t>(std::min<std::uint64_t>(kEntries, mapping.end / page - first));
      const ssize_t got = ::pread(map_fd, entries.data(), count * sizeof(std::uint64_t),
                                  static_cast<off_t>(first * sizeof(std::uint64_t)));
      if (got != static_cast<ssize_t>(count * sizeof(std::uint64_t))) break;
      for (std::size_t i = 0; i < count; ++i) {
        const bool there = (entries[i] & (kPresent | kSwapped)) != 0;
        const std::uint64_t address = (first + i) * page;
        if (there && !in_run) {
          run_start = address;
          in_run = true;
        } else if (!there && in_run) {
          in_run = false;
          if (!search_range(mem_fd, run_start, address, needle, mapping.name, scan)) {
            failed = true;
            break;
          }
          scan.readable = true;
        }
      }
    }
    if (in_run && !failed &&
        search_range(mem_fd, run_start, mapping.end, needle, mapping.name, scan))
      scan.readable = true;
  }
  ::close(map_fd);
  ::close(mem_fd);
  return scan;
}

}  // namespace qel::test
