#pragma once

// Windows process creation for the Windows files only (it includes windows.h):
// one place that quotes a command line, passes an explicit list of handles,
// and puts children that must not outlive this program into its job.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace qel::os {

// One argument quoted the way the C runtime's command-line parser reads it
// back: unchanged when it needs no quotes, else in double quotes with the
// backslashes before a quote (and before the closing quote) doubled.
std::wstring quote_windows_argument(std::wstring_view argument);

struct WindowsSpawn {
  std::wstring program;                 // full path; never searched for again
  std::vector<std::wstring> arguments;  // argv[1..]; argv[0] is the program
  // The child's standard handles; null: this program's own. They, and only
  // they and `inherit`, are inherited: nothing else of this program (sockets,
  // other pipes, the job) reaches the child.
  HANDLE std_input = nullptr;
  HANDLE std_output = nullptr;
  HANDLE std_error = nullptr;
  std::vector<HANDLE> inherit;
  // False: the child joins this program's job and is killed when this program
  // ends, however it ends. True: it outlives this program (a Remote Desktop
  // client the user is working in).
  bool outlive = false;
  // The child's first thread stays suspended until the caller resumes it.
  bool suspended = false;
  // "NAME=value" entries replacing or adding to this program's environment.
  std::vector<std::wstring> environment;
};

struct WindowsChild {
  PROCESS_INFORMATION info{};  // both handles are the caller's to close
  DWORD error = 0;             // GetLastError of a failed start
};

WindowsChild spawn_windows_process(const WindowsSpawn& spawn);

// The job that every child without `outlive` belongs to: the system kills its
// processes when the last handle to it closes, that is when this program ends.
// Null when the system refused to make one.
HANDLE kill_on_exit_job();

// UTF-8 to a wide string, and back (invalid input becomes U+FFFD).
std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

}  // namespace qel::os
