// Child processes on Windows: exit codes and waiting, pipes and environment,
// the explicit list of inherited handles, and the job that ends a child that
// must not outlive this program however the program ends.
#include "common/os/child_process.hpp"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/os/fd.hpp"
#include "common/uuid.hpp"
#include "windows_path.hpp"

namespace qel::os {
namespace {

using namespace std::chrono_literals;

const std::string kHelper = wine::windows_path(QEL_CHILD_HELPER);

SpawnedChild start(std::vector<const char*> args, const ChildSetup& setup = {}) {
  args.insert(args.begin(), kHelper.c_str());
  return spawn_child(kHelper, args, setup);
}

bool running(pid_t pid) {
  HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool alive = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  ::CloseHandle(process);
  return alive;
}

void kill(pid_t pid) {
  HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return;
  ::TerminateProcess(process, 9);
  ::CloseHandle(process);
}

template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(WindowsChild, ExitCodesPollingAndWaiting) {
  const SpawnedChild quick = start({"exit", "7"});
  ASSERT_GT(quick.pid, 0) << quick.error;
  const auto exit = wait_child(quick.pid);
  ASSERT_TRUE(exit);
  EXPECT_FALSE(exit->signaled);
  EXPECT_EQ(exit->code, 7);
  // Waited for once: the child is no longer this program's to wait for.
  EXPECT_FALSE(wait_child(quick.pid));
  EXPECT_TRUE(poll_child(quick.pid).failed);

  const SpawnedChild staying = start({"stay"});
  ASSERT_GT(staying.pid, 0);
  const ChildPoll still = poll_child(staying.pid);
  EXPECT_FALSE(still.exit);
  EXPECT_FALSE(still.failed);
  kill(staying.pid);
  EXPECT_TRUE(eventually([&] { return poll_child(staying.pid).exit.has_value(); }));

  const SpawnedChild missing =
      spawn_child("C:\\no\\such\\program.exe", std::vector<const char*>{"program.exe"}, {});
  EXPECT_EQ(missing.pid, -1);
  EXPECT_TRUE(missing.error == ERROR_FILE_NOT_FOUND || missing.error == ERROR_PATH_NOT_FOUND)
      << missing.error;
}

TEST(WindowsChild, PipesCarryBytesAndTheEnvironmentIsAmended) {
  int to_child[2];
  int from_child[2];
  ASSERT_TRUE(open_pipe(to_child));
  ASSERT_TRUE(open_pipe(from_child));
  Fd to_read(to_child[0]), to_write(to_child[1]), from_read(from_child[0]),
      from_write(from_child[1]);
  ChildSetup setup;
  setup.stdin_fd = to_read.get();
  setup.stdout_fd = from_write.get();
  const SpawnedChild echo = start({"echo"}, setup);
  ASSERT_GT(echo.pid, 0) << echo.error;
  to_read.reset();
  from_write.reset();
  std::string sent(100000, '\0');
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 31 + 7);
  std::thread writer([&] {
    EXPECT_TRUE(write_all_to_pipe(to_write.get(), sent.data(), sent.size()));
    to_write.reset();
  });
  std::string got;
  char buffer[8192];
  DWORD n = 0;
  while (::ReadFile(::LongToHandle(from_read.get()), buffer, sizeof buffer, &n, nullptr) && n > 0)
    got.append(buffer, n);
  writer.join();
  EXPECT_EQ(got.size(), sent.size());
  EXPECT_TRUE(got == sent);
  ASSERT_TRUE(wait_child(echo.pid));

  int out[2];
  ASSERT_TRUE(open_pipe(out));
  Fd out_read(out[0]), out_write(out[1]);
  ChildSetup with_env;
  with_env.stdout_fd = out_write.get();
  with_env.environment = {"QEL_CHILD_VALUE=given"};
  ::SetEnvironmentVariableW(L"QEL_CHILD_VALUE", L"own");
  const SpawnedChild env = start({"env", "QEL_CHILD_VALUE"}, with_env);
  ASSERT_GT(env.pid, 0);
  out_write.reset();
  std::string value;
  while (::ReadFile(::LongToHandle(out_read.get()), buffer, sizeof buffer, &n, nullptr) && n > 0)
    value.append(buffer, n);
  EXPECT_EQ(value, "given");
  ASSERT_TRUE(wait_child(env.pid));
}

TEST(WindowsChild, OnlyTheListedHandlesAreInherited) {
  // Inheritable, as a library of this program might make one: the child must
  // still not get it, since it is not in the child's list.
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE event = ::CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  const std::string value = std::to_string(::HandleToLong(event));
  const SpawnedChild probe = start({"handle", value.c_str()});
  ASSERT_GT(probe.pid, 0);
  const auto exit = wait_child(probe.pid);
  ASSERT_TRUE(exit);
  EXPECT_EQ(exit->code, 1) << "the child could use handle " << value;
  ::CloseHandle(event);
}

TEST(WindowsChild, ChildrenTiedToTheProgramEndWithItOthersOutliveIt) {
  const auto file = std::filesystem::temp_directory_path() / ("qel-pids-" + new_uuid_v4());
  const std::string path = file.string();
  // The helper plays this program: it starts one child of each kind and is
  // then ended the hard way, as a crash would end it.
  ChildSetup own_life;
  own_life.new_session = true;
  const SpawnedChild parent = start({"spawn", path.c_str()}, own_life);
  ASSERT_GT(parent.pid, 0);
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(file); }));
  pid_t tied = 0;
  pid_t outliving = 0;
  std::ifstream(file) >> tied >> outliving;
  std::filesystem::remove(file);
  ASSERT_GT(tied, 0);
  ASSERT_GT(outliving, 0);
  EXPECT_TRUE(running(tied));
  EXPECT_TRUE(running(outliving));

  kill(parent.pid);
  EXPECT_TRUE(eventually([&] { return !running(tied); }));
  EXPECT_TRUE(running(outliving));
  EXPECT_TRUE(is_detached_child(parent.pid));
  kill(outliving);
  ASSERT_TRUE(wait_child(parent.pid));
}

// What stands in for "not dumpable": other programs of the same user may wait
// for a hardened process and end it, but not read its memory or take its
// handles (qel-bridge.exe, qel-rdp-watch.exe). qel.exe hosts WebView2, whose
// browser process may need its handles: it keeps the system's access list,
// and, like the others, shows no crash dialogs and loads no library from the
// working folder.
TEST(WindowsChild, HardeningKeepsOtherProgramsOutWhereItMayAndLibrariesOutOfTheWorkingFolder) {
  const auto folder = std::filesystem::temp_directory_path() / ("qel-planted-" + new_uuid_v4());
  std::filesystem::create_directories(folder);
  std::filesystem::copy_file(QEL_PLANTED_LIBRARY, folder / "qel-planted.dll");
  const std::string folder_name = folder.string();
  struct Case {
    const char* kind;
    bool access_list;
    bool hardened;  // no crash dialogs, no library from the working folder
  };
  constexpr UINT kQuiet = SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX;
  for (const Case& c : {Case{"memory", true, true}, Case{"web-view-host", false, true},
                        Case{"none", false, false}}) {
    SCOPED_TRACE(c.kind);
    int out[2];
    ASSERT_TRUE(open_pipe(out));
    Fd out_read(out[0]), out_write(out[1]);
    ChildSetup setup;
    setup.stdout_fd = out_write.get();
    const SpawnedChild child = start({"harden", c.kind, folder_name.c_str()}, setup);
    ASSERT_GT(child.pid, 0);
    out_write.reset();
    char said[32] = {};
    DWORD n = 0;
    ASSERT_TRUE(::ReadFile(::LongToHandle(out_read.get()), said, sizeof said - 1, &n, nullptr));
    unsigned mode = 0;
    int planted = -1;
    std::istringstream(std::string(said, n)) >> mode >> planted;
    EXPECT_EQ(mode & kQuiet, c.hardened ? kQuiet : 0u);
    EXPECT_EQ(planted, c.hardened ? 0 : 1) << "a library of the working folder loaded";

    auto can_open = [&](DWORD access) {
      HANDLE h = ::OpenProcess(access, FALSE, static_cast<DWORD>(child.pid));
      if (h != nullptr) ::CloseHandle(h);
      return h != nullptr;
    };
    for (const DWORD refused : {DWORD{PROCESS_VM_READ}, DWORD{PROCESS_VM_WRITE},
                                DWORD{PROCESS_DUP_HANDLE}, DWORD{PROCESS_CREATE_THREAD}}) {
      EXPECT_EQ(can_open(refused), !c.access_list) << "access " << refused;
      if (c.access_list) {
        EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
    }
    EXPECT_TRUE(can_open(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE));
    kill(child.pid);
    EXPECT_TRUE(wait_child(child.pid));
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

TEST(WindowsChild, ProgramsAreFoundOnPathOnly) {
  const auto cmd = find_program("cmd");
  ASSERT_TRUE(cmd);
  EXPECT_NE(cmd->find("cmd.exe"), std::string::npos) << *cmd;
  EXPECT_FALSE(find_program("qel-no-such-program"));
  EXPECT_EQ(find_program(kHelper), kHelper);
  EXPECT_FALSE(find_program(kHelper + ".missing"));
}

}  // namespace
}  // namespace qel::os
