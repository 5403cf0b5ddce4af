// A stand-in for mstsc.exe (Wine has none). It records, in "<pid>.started",
// its raw command line, its process id and the "TERMSRV/" credential of its
// /v: address as it finds it at its start ("none", or "session <user>" for a
// session-only one, "saved <user>" for one that persists), then stays until
// the test writes "<pid>.exit" (or "exit", for every stand-in) holding the code
// to end with, or a minute has passed. Its folder comes from QEL_STAND_IN_DIR.
#include <windows.h>
// windows.h first: wincred.h needs its types.
#include <wincred.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
  const wchar_t* dir = _wgetenv(L"QEL_STAND_IN_DIR");
  if (dir == nullptr) return 90;
  const std::filesystem::path folder(dir);

  std::wstring credential = L"none";
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"/v:", 3) != 0) continue;
    const std::wstring target = std::wstring(L"TERMSRV/") + (argv[i] + 3);
    CREDENTIALW* found = nullptr;
    if (::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) {
      credential = found->Persist == CRED_PERSIST_SESSION ? L"session " : L"saved ";
      credential += found->UserName != nullptr ? found->UserName : L"";
      ::CredFree(found);
    }
  }
  const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
  {
    std::wofstream record(folder / (pid + L".tmp"));
    record << ::GetCommandLineW() << L"\n" << pid << L"\n" << credential << L"\n";
  }
  ::MoveFileExW((folder / (pid + L".tmp")).c_str(), (folder / (pid + L".started")).c_str(),
                MOVEFILE_REPLACE_EXISTING);

  const std::wstring own_exit = pid + L".exit";
  for (int waited = 0; waited < 3000; ++waited) {
    for (const wchar_t* name : {own_exit.c_str(), L"exit"}) {
      std::ifstream exit_file(folder / name);
      int code = 0;
      if (exit_file >> code) return code;
    }
    ::Sleep(20);
  }
  return 91;
}
