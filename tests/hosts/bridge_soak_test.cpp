// Soak: many cycles of connect -> start -> some output -> disconnect through one
// qel-bridge against the real sshd. From a settling cycle on, the host's open
// descriptors and threads must stay exactly flat and its resident memory
// nearly so; at the end the host runs its leak check (in the sanitizer build)
// and must exit cleanly. Prints the figures it measured.
//
// QEL_SOAK_CYCLES (default 50) and QEL_SOAK_FROM (default a fifth of them, at
// most 100) choose the length and the first measured cycle; bench/soak/run.sh
// runs 1,000 cycles in the sanitizer build.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bridge_session.hpp"

namespace qel::test {
namespace {

struct Figures {
  int descriptors = 0;
  int threads = 0;
  long rss_kib = 0;
};

int count_entries(const std::string& dir) {
  int n = 0;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

long status_field_kib(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

Figures measure(pid_t pid) {
  // A session thread ends a moment after its "disconnected": let it go.
  std::this_thread::sleep_for(300ms);
  const std::string proc = "/proc/" + std::to_string(pid);
  return {count_entries(proc + "/fd"), count_entries(proc + "/task"),
          status_field_kib(pid, "VmRSS")};
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
}

void print(const char* label, int cycle, const Figures& f) {
  std::printf("soak %-6s cycle %5d: descriptors %3d, threads %3d, resident %7ld KiB\n", label,
              cycle, f.descriptors, f.threads, f.rss_kib);
  std::fflush(stdout);
}

TEST(BridgeSoak, CyclesLeaveNoDescriptorThreadOrMemoryBehind) {
  QEL_REQUIRE_ROOT();
  const int cycles = env_int("QEL_SOAK_CYCLES", 50);
  const int from = env_int("QEL_SOAK_FROM", std::min(100, cycles / 5));
  ASSERT_GT(cycles, from);

  TestUser user;
  SshServer server({user.name()});
  // The host's own leak check, with the suppressions for what GLib and
  // libsecret keep for the life of the process (tests/lsan.supp).
  BridgeProcess bridge({"LSAN_OPTIONS=suppressions=" QEL_LSAN_SUPPRESSIONS ":print_suppressions=0",
                        "ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=0:thread_local_quarantine_"
                        "size_kb=0:abort_on_error=1"});
  const ConnectArgs args = args_for(server, user);

  Figures first;
  Figures last;
  for (int cycle = 1; cycle <= cycles; ++cycle) {
    const std::string id = open_session(bridge, args);
    ASSERT_FALSE(id.empty()) << "cycle " << cycle;
    ASSERT_TRUE(session_call(bridge, "start_ssh_session", id).contains("ok"));
    const std::string marker = "soak-" + std::to_string(cycle * 7919);
    ASSERT_TRUE(session_call(bridge, "send_ssh_input", id, {{"data", "echo " + marker + "\r"}})
                    .contains("ok"));
    // The echo of the command and its output: the marker twice.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string seen;
    while (std::chrono::steady_clock::now() < deadline) {
      seen = output_of(bridge, id);
      const auto at = seen.find(marker);
      if (at != std::string::npos && seen.find(marker, at + 1) != std::string::npos) break;
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_NE(seen.find(marker), std::string::npos) << "cycle " << cycle << ": " << seen;
    ASSERT_TRUE(session_call(bridge, "disconnect_ssh", id).contains("ok"));
    ASSERT_TRUE(bridge.wait_event(
        [&](const json& e) {
          return is_event(e, "ssh-status", id) && e["payload"]["status"] == "disconnected";
        },
        20s))
        << "cycle " << cycle;

    if (cycle == from) {
      first = measure(bridge.pid());
      print("from", cycle, first);
    } else if (cycle == cycles) {
      last = measure(bridge.pid());
      print("end", cycle, last);
    } else if (cycle % 100 == 0) {
      print("", cycle, measure(bridge.pid()));
    }
  }

  EXPECT_EQ(last.descriptors, first.descriptors);
  EXPECT_EQ(last.threads, first.threads);
  // Allocator slack, not growth per cycle: a leak of a few KiB per cycle over
  // 1,000 cycles would show as several MiB.
  const long grown = last.rss_kib - first.rss_kib;
  std::printf("soak: resident memory grew %ld KiB from cycle %d to %d (%.2f KiB per cycle)\n",
              grown, from, cycles, static_cast<double>(grown) / (cycles - from));
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the figure includes the sanitizer's own records of
  // every thread that ever ran (a session has one); its leak check below is
  // what this build adds. The normal build holds the memory bound.
  std::printf("soak: (AddressSanitizer build: resident memory reported, not bounded)\n");
#else
  EXPECT_LE(grown, 2048 + 4L * (cycles - from)) << "resident memory grows with the cycles";
#endif

  bridge.close_input();
  // Non-zero when the leak check found anything of the program's own.
  EXPECT_EQ(bridge.wait_exit(60s), 0);
  EXPECT_TRUE(bridge.garbage().empty());
}

}  // namespace
}  // namespace qel::test
