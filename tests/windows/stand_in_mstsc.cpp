// A stand-in for mstsc.exe (Wine has none). It records its raw command line,
// its process id and whether the "TERMSRV/" credential of its /v: address
// exists while it runs, then stays until the test writes an "exit" file
// holding the code to end with (or a minute has passed). Its folder comes from
// QEL_STAND_IN_DIR.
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

  bool credential_present = false;
  for (int i = 1; i < argc; ++i) {
    if (std::wcsncmp(argv[i], L"/v:", 3) != 0) continue;
    const std::wstring target = std::wstring(L"TERMSRV/") + (argv[i] + 3);
    CREDENTIALW* found = nullptr;
    if (::CredReadW(target.c_str(), CRED_TYPE_DOMAIN_PASSWORD, 0, &found)) {
      credential_present = true;
      ::CredFree(found);
    }
  }
  {
    std::wofstream record(folder / L"started.tmp");
    record << ::GetCommandLineW() << L"\n"
           << ::GetCurrentProcessId() << L"\n"
           << (credential_present ? L"credential" : L"no-credential") << L"\n";
  }
  ::MoveFileExW((folder / L"started.tmp").c_str(), (folder / L"started.txt").c_str(),
                MOVEFILE_REPLACE_EXISTING);

  for (int waited = 0; waited < 3000; ++waited) {
    std::ifstream exit_file(folder / L"exit");
    int code = 0;
    if (exit_file >> code) return code;
    ::Sleep(20);
  }
  return 91;
}
