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

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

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

bool session_thread_left(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  bool found = false;
  if (DIR* d = ::opendir(tasks.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(tasks + "/" + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      found = found || name == "qel-session";
    }
    ::closedir(d);
  }
  return found;
}

// Taken once the cycle's session thread has ended (it ends a moment after its
// "disconnected"; it names itself, so it can be told apart).
Figures measure(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (session_thread_left(pid) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(session_thread_left(pid)) << "a session thread outlives its session";
  const std::string proc = "/proc/" + std::to_string(pid);
  return {count_entries(proc + "/fd"), count_entries(proc + "/task"),
          status_field_kib(pid, "VmRSS")};
}

int env_int(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::atoi(value) : fallback;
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

  std::vector<Figures> figures;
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

    if (cycle >= from) figures.push_back(measure(bridge.pid()));
  }

  const Figures& first = figures.front();
  std::printf("soak: resident KiB from cycle %d, every tenth cycle:", from);
  for (std::size_t i = 0; i < figures.size(); i += 10) std::printf(" %ld", figures[i].rss_kib);
  std::printf(" (last %ld)\n", figures.back().rss_kib);
  for (const Figures& f : figures) {
    EXPECT_EQ(f.descriptors, first.descriptors);
    EXPECT_EQ(f.threads, first.threads);
  }
  // The growth per cycle between the first and the last third of the measured
  // cycles, each taken as its median. Measured at 50 cycles from the tenth: the
  // heap still fills up for some 60 cycles (about 0.7 KiB per cycle, then flat
  // over 250 cycles) and the allocator may take a step of 32 KiB at any cycle
  // (about 1.2 KiB per cycle over this span); a leak of a few KiB per cycle
  // stands above both.
  const std::size_t third = figures.size() / 3;
  auto median = [&](std::size_t begin) {
    std::vector<long> values;
    for (std::size_t i = begin; i < begin + third; ++i) values.push_back(figures[i].rss_kib);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  const double per_cycle = static_cast<double>(median(figures.size() - third) - median(0)) /
                           static_cast<double>(figures.size() - third);
  std::printf("soak: descriptors %d, threads %d; resident memory %.2f KiB per cycle\n",
              first.descriptors, first.threads, per_cycle);
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer the figure includes the sanitizer's own records of
  // every thread that ever ran (a session has one); its leak check below is
  // what this build adds. The normal build holds the memory bound.
  std::printf("soak: (AddressSanitizer build: resident memory reported, not bounded)\n");
#else
  EXPECT_LE(per_cycle, 3.0) << "resident memory grows with the cycles";
#endif

  bridge.close_input();
  // Non-zero when the leak check found anything of the program's own.
  EXPECT_EQ(bridge.wait_exit(60s), 0);
  EXPECT_TRUE(bridge.garbage().empty());
}

}  // namespace
}  // namespace qel::test
