// Windows: what the system offers in place of "no core file, not dumpable".
//  - Other processes of the same user get no access to this process's memory
//    or handles: its access list grants them only to wait for it, ask its
//    name and end it. (The Linux equivalent is PR_SET_DUMPABLE 0; an
//    administrator with the debug privilege keeps the power to look, as root
//    does there.) Not in a process that hosts a web view: see
//    process_hardening_windows.hpp.
//  - No crash dialogs (a test run must never wait for a click).
//  - Libraries load only from the system folder and the program's own, never
//    from the working folder or PATH (DLL planting).
#include <windows.h>
// windows.h first: these need its types.
#include <sddl.h>

#include <string>

#include "common/os/process_hardening.hpp"
#include "common/os/process_hardening_windows.hpp"
#include "common/os/system_error.hpp"

namespace qel::os {

namespace {

Error failed(const char* call) {
  return fail(std::string(call) + ": " + system_error_text(static_cast<int>(::GetLastError())));
}

// "S-1-5-…" of the user this process runs as.
Result<std::wstring> own_user_sid() {
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token))
    return failed("OpenProcessToken");
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  const bool got = size > 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  ::CloseHandle(token);
  if (!got) return failed("GetTokenInformation");
  wchar_t* text = nullptr;
  if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
    return failed("ConvertSidToStringSidW");
  std::wstring sid(text);
  ::LocalFree(text);
  return sid;
}

Result<void> restrict_process_access() {
  auto sid = own_user_sid();
  if (!sid) return std::move(sid).take_error();
  // SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE for the
  // user and for the owner (whose implicit right to rewrite the list an
  // OWNER RIGHTS entry replaces); everything for the system.
  const std::wstring sddl =
      L"D:P(A;;0x00101001;;;" + sid.value() + L")(A;;0x00101001;;;OW)(A;;GA;;;SY)";
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &descriptor, nullptr))
    return failed("ConvertStringSecurityDescriptorToSecurityDescriptorW");
  const bool set = ::SetKernelObjectSecurity(::GetCurrentProcess(), DACL_SECURITY_INFORMATION,
                                             descriptor) != FALSE;
  ::LocalFree(descriptor);
  if (!set) return failed("SetKernelObjectSecurity");
  return {};
}

}  // namespace

Result<void> protect_web_view_host() {
  if (!::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                  LOAD_LIBRARY_SEARCH_SYSTEM32))
    return failed("SetDefaultDllDirectories");
  (void)::SetDllDirectoryW(L"");
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  return {};
}

Result<void> protect_process_memory(bool allow_inspection) {
  if (auto base = protect_web_view_host(); !base) return base;
  if (!allow_inspection) return restrict_process_access();
  return {};
}

}  // namespace qel::os
