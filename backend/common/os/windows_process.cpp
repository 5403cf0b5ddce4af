#include "common/os/windows_process.hpp"

#include <memory>
#include <mutex>

#include "common/utf16.hpp"

namespace qel::os {

std::wstring widen(std::string_view text) {
  const std::u16string units = utf8_to_utf16(text);
  return std::wstring(units.begin(), units.end());
}

std::string narrow(std::wstring_view text) {
  std::u16string units(text.begin(), text.end());
  if (auto utf8 = utf16_to_utf8(units)) return *utf8;
  for (auto& unit : units)
    if (unit >= 0xD800 && unit <= 0xDFFF) unit = 0xFFFD;
  return utf16_to_utf8(units).value_or(std::string());
}

std::wstring quote_windows_argument(std::wstring_view argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(argument);
  std::wstring quoted = L"\"";
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(backslashes * 2, L'\\');
  quoted.push_back(L'"');
  return quoted;
}

HANDLE kill_on_exit_job() {
  static HANDLE job = [] {
    HANDLE made = ::CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits)) {
      ::CloseHandle(made);
      return HANDLE(nullptr);
    }
    return made;
  }();
  return job;
}

namespace {

struct AttributeListFree {
  void operator()(LPPROC_THREAD_ATTRIBUTE_LIST list) const {
    ::DeleteProcThreadAttributeList(list);
    ::operator delete(list);
  }
};

// This program's environment with the entries replacing those of the same name
// (names compare without regard to case, as Windows does), as a block.
std::wstring environment_block(const std::vector<std::wstring>& entries) {
  std::wstring block;
  for (const auto& entry : entries) block.append(entry).push_back(L'\0');
  wchar_t* own = ::GetEnvironmentStringsW();
  for (const wchar_t* e = own; e != nullptr && *e != L'\0'; e += std::wcslen(e) + 1) {
    const std::wstring_view existing(e);
    const auto name = existing.substr(0, existing.find(L'=', 1) + 1);
    bool replaced = false;
    for (const auto& entry : entries)
      if (entry.size() >= name.size() &&
          ::CompareStringOrdinal(entry.data(), static_cast<int>(name.size()), name.data(),
                                 static_cast<int>(name.size()), TRUE) == CSTR_EQUAL)
        replaced = true;
    if (!replaced) block.append(existing).push_back(L'\0');
  }
  if (own != nullptr) ::FreeEnvironmentStringsW(own);
  block.push_back(L'\0');
  return block;
}

// Handles in the inherit list must be inheritable while CreateProcessW runs.
// Spawns are serialised so that a handle made inheritable for one child is
// never inherited by another started at the same moment.
std::mutex spawn_mutex;

}  // namespace

WindowsChild spawn_windows_process(const WindowsSpawn& spawn) {
  std::lock_guard lock(spawn_mutex);
  WindowsChild child;

  std::wstring command_line = quote_windows_argument(spawn.program);
  for (const auto& argument : spawn.arguments)
    command_line.append(L" ").append(quote_windows_argument(argument));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput =
      spawn.std_input ? spawn.std_input : ::GetStdHandle(STD_INPUT_HANDLE);
  startup.StartupInfo.hStdOutput =
      spawn.std_output ? spawn.std_output : ::GetStdHandle(STD_OUTPUT_HANDLE);
  startup.StartupInfo.hStdError =
      spawn.std_error ? spawn.std_error : ::GetStdHandle(STD_ERROR_HANDLE);

  std::vector<HANDLE> handles;
  auto add = [&](HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
    for (HANDLE known : handles)
      if (known == h) return;
    handles.push_back(h);
  };
  add(startup.StartupInfo.hStdInput);
  add(startup.StartupInfo.hStdOutput);
  add(startup.StartupInfo.hStdError);
  for (HANDLE h : spawn.inherit) add(h);

  // Console handles of a console program are not real handles on older
  // systems; a handle that cannot be made inheritable is left out of the list.
  std::vector<HANDLE> listed;
  std::vector<std::pair<HANDLE, DWORD>> restore;
  for (HANDLE h : handles) {
    DWORD flags = 0;
    if (!::GetHandleInformation(h, &flags)) continue;
    if ((flags & HANDLE_FLAG_INHERIT) == 0) {
      if (!::SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT)) continue;
      restore.emplace_back(h, flags);
    }
    listed.push_back(h);
  }

  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::unique_ptr<_PROC_THREAD_ATTRIBUTE_LIST, AttributeListFree> attributes(
      static_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(::operator new(size)));
  bool listed_ok = ::InitializeProcThreadAttributeList(attributes.get(), 1, 0, &size);
  if (!listed_ok) {
    child.error = ::GetLastError();
    ::operator delete(attributes.release());
  } else if (!listed.empty()) {
    listed_ok = ::UpdateProcThreadAttribute(attributes.get(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                            listed.data(), listed.size() * sizeof(HANDLE), nullptr,
                                            nullptr);
    if (!listed_ok) child.error = ::GetLastError();
  }

  if (listed_ok) {
    startup.lpAttributeList = attributes.get();
    DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
    // Joining the job happens before the child runs a single instruction.
    const bool join_job = !spawn.outlive && kill_on_exit_job() != nullptr;
    if (join_job || spawn.suspended) flags |= CREATE_SUSPENDED;
    if (spawn.outlive) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_BREAKAWAY_FROM_JOB;
    std::wstring environment = environment_block(spawn.environment);
    BOOL started = ::CreateProcessW(spawn.program.c_str(), command_line.data(), nullptr, nullptr,
                                    !listed.empty(), flags, environment.data(), nullptr,
                                    &startup.StartupInfo, &child.info);
    // Breaking away is refused when this program's own job forbids it; the
    // child then stays in that job, as everything else this program starts.
    if (!started && spawn.outlive && ::GetLastError() == ERROR_ACCESS_DENIED) {
      flags &= ~static_cast<DWORD>(CREATE_BREAKAWAY_FROM_JOB);
      started = ::CreateProcessW(spawn.program.c_str(), command_line.data(), nullptr, nullptr,
                                 !listed.empty(), flags, environment.data(), nullptr,
                                 &startup.StartupInfo, &child.info);
    }
    if (!started) {
      child.error = ::GetLastError();
      child.info = {};
    } else {
      if (join_job && !::AssignProcessToJobObject(kill_on_exit_job(), child.info.hProcess)) {
        // A child that cannot be tied to this program's life is not let run.
        child.error = ::GetLastError();
        ::TerminateProcess(child.info.hProcess, 1);
        ::CloseHandle(child.info.hThread);
        ::CloseHandle(child.info.hProcess);
        child.info = {};
      } else if (!spawn.suspended) {
        ::ResumeThread(child.info.hThread);
      }
    }
  }
  for (const auto& [h, flags] : restore) ::SetHandleInformation(h, HANDLE_FLAG_INHERIT, flags);
  return child;
}

}  // namespace qel::os
