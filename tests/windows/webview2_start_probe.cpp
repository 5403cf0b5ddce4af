// Starts the WebView2 environment the way the window does, from wherever this
// program was copied to (the loader is looked for beside it), and writes what
// happened to standard output: "started", or the problem's kind and notice.
// Argument: the user data folder.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>

#include "hosts/window/win32/com_callback.hpp"
#include "hosts/window/win32/webview2_runtime.hpp"

int wmain(int argc, wchar_t** argv) {
  (void)_setmode(_fileno(stdout), _O_BINARY);
  // As the window program: libraries only from the system and its own folder.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  // Says which completion the runtime reports.
  auto completion =
      qel::window::callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [](HRESULT result, ICoreWebView2Environment*) {
            std::printf("completed 0x%08lx\n", static_cast<unsigned long>(result));
            return S_OK;
          });
  auto problem =
      qel::window::start_webview2_environment(argc > 1 ? argv[1] : L"", nullptr, completion.get());
  if (!problem) {
    std::printf("started\n");
    return 0;
  }
  const char* kinds[] = {"missing", "too_old", "failed"};
  std::printf("%s\n%s\n", kinds[static_cast<int>(problem->kind)], problem->notice.c_str());
  return 1;
}
