// Windows: the child-process helpers over CreateProcessW (windows_process.hpp).
// Descriptors here are handles in their 32-bit form (see fd_windows.cpp); a
// child is named by its process id, and this file keeps its process handle
// until the child has been waited for.
#include <windows.h>

#include <map>
#include <mutex>

#include "common/os/child_process.hpp"
#include "common/os/windows_process.hpp"

namespace qel::os {

namespace {

struct Started {
  HANDLE process;
  bool detached;
};

std::mutex children_mutex;
std::map<pid_t, Started> children;

HANDLE handle_of(int fd) {
  return fd < 0 ? nullptr : ::LongToHandle(fd);
}

bool is_program_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<HANDLE> take_handle(pid_t pid, bool remove) {
  std::lock_guard lock(children_mutex);
  const auto found = children.find(pid);
  if (found == children.end()) return std::nullopt;
  HANDLE process = found->second.process;
  if (remove) children.erase(found);
  return process;
}

std::optional<ChildExit> exit_of(HANDLE process) {
  DWORD code = 0;
  if (!::GetExitCodeProcess(process, &code)) return std::nullopt;
  return ChildExit{false, static_cast<int>(code)};
}

}  // namespace

bool is_detached_child(pid_t pid) {
  std::lock_guard lock(children_mutex);
  const auto found = children.find(pid);
  return found != children.end() && found->second.detached;
}

std::optional<std::string> find_program(const std::string& name) {
  const std::wstring wide = widen(name);
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (is_program_file(wide)) return name;
    return std::nullopt;
  }
  // The folders of PATH only, in order; ".exe" is added to a name without an
  // extension. The working folder is not searched: a program planted there must
  // not stand in for a system one.
  wchar_t found[MAX_PATH * 2];
  wchar_t* path = nullptr;
  std::wstring folders;
  const DWORD needed = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (needed > 0) {
    folders.resize(needed);
    folders.resize(::GetEnvironmentVariableW(L"PATH", folders.data(), needed));
  }
  std::size_t start = 0;
  while (start <= folders.size()) {
    const auto end = folders.find(L';', start);
    const std::wstring folder =
        folders.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    if (!folder.empty()) {
      const DWORD length = ::SearchPathW(folder.c_str(), wide.c_str(), L".exe",
                                         static_cast<DWORD>(std::size(found)), found, &path);
      if (length > 0 && length < std::size(found) && is_program_file(found))
        return narrow(std::wstring_view(found, length));
    }
    if (end == std::wstring::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

SpawnedChild spawn_child(const std::string& path, std::span<const char* const> argv,
                         const ChildSetup& setup) {
  WindowsSpawn spawn;
  spawn.program = widen(path);
  for (std::size_t i = 1; i < argv.size(); ++i) spawn.arguments.push_back(widen(argv[i]));
  spawn.std_input = handle_of(setup.stdin_fd);
  spawn.std_output = handle_of(setup.stdout_fd);
  spawn.std_error = handle_of(setup.stderr_fd);
  spawn.outlive = setup.new_session;
  for (const auto& entry : setup.environment) spawn.environment.push_back(widen(entry));

  WindowsChild started = spawn_windows_process(spawn);
  SpawnedChild child;
  if (started.info.hProcess == nullptr) {
    child.error = static_cast<int>(started.error);
    return child;
  }
  ::CloseHandle(started.info.hThread);
  child.pid = static_cast<pid_t>(started.info.dwProcessId);
  std::lock_guard lock(children_mutex);
  children[child.pid] = {started.info.hProcess, setup.new_session};
  return child;
}

std::optional<ChildExit> wait_child(pid_t pid) {
  const auto process = take_handle(pid, false);
  if (!process) return std::nullopt;
  const bool ended = ::WaitForSingleObject(*process, INFINITE) == WAIT_OBJECT_0;
  const auto exit = ended ? exit_of(*process) : std::nullopt;
  if (take_handle(pid, true)) ::CloseHandle(*process);
  return exit;
}

ChildPoll poll_child(pid_t pid) {
  const auto process = take_handle(pid, false);
  if (!process) return {std::nullopt, true};
  const DWORD state = ::WaitForSingleObject(*process, 0);
  if (state == WAIT_TIMEOUT) return {};
  if (state != WAIT_OBJECT_0) return {std::nullopt, true};
  const auto exit = exit_of(*process);
  if (take_handle(pid, true)) ::CloseHandle(*process);
  return {exit, !exit.has_value()};
}

bool open_pipe(int ends[2]) {
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  // Not inheritable: a child gets an end only through its setup.
  if (!::CreatePipe(&read_end, &write_end, nullptr, 0)) return false;
  ends[0] = ::HandleToLong(read_end);
  ends[1] = ::HandleToLong(write_end);
  return true;
}

bool open_pseudo_terminal(int[2]) {
  // No program this backend starts on Windows needs a terminal.
  ::SetLastError(ERROR_NOT_SUPPORTED);
  return false;
}

bool write_all_to_pipe(int fd, const char* data, std::size_t size) {
  HANDLE pipe = handle_of(fd);
  while (size > 0) {
    const DWORD chunk = size > 0x100000 ? 0x100000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(pipe, data, chunk, &written, nullptr)) return false;
    data += written;
    size -= written;
  }
  return true;
}

}  // namespace qel::os
