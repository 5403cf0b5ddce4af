#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::test {

// What a look through another process's memory found.
struct MemoryScan {
  // False when its memory could not be read at all (not root, or the process is gone).
  bool readable = false;
  // One entry per place that holds the needle: "<address> <mapping>".
  std::vector<std::string> hits;
};

// Searches the pages of every readable mapping of the running process that are
// in memory or swapped out (through /proc/<pid>/pagemap and /proc/<pid>/mem)
// for the bytes of `needle`. Pages never touched hold zeros and are skipped.
MemoryScan find_in_process_memory(pid_t pid, std::string_view needle);

}  // namespace qel::test
