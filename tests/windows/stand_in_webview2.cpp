// Stand-ins for the two WebView2 libraries the window may call (there is no
// WebView2 runtime under Wine). Built twice: as the installed runtime's client
// library (EmbeddedBrowserWebView.dll, exporting
// CreateWebViewEnvironmentWithOptionsInternal) and as Microsoft's loader
// (WebView2Loader.dll, exporting CreateCoreWebView2EnvironmentWithOptions).
// Each call appends what it got, as "name=value" lines in UTF-8, to the file
// named by QEL_STAND_IN_RECORD; it returns the HRESULT in QEL_STAND_IN_RESULT
// (hexadecimal; S_OK when unset) and, when that is a success, completes at
// once by invoking the handler with a failure and no environment.
#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

#include <cstdio>
#include <cwchar>
#include <string>

#ifdef QEL_STAND_IN_CLIENT
extern "C" __declspec(dllimport) const char* qel_stand_in_dependency_marker();
#endif

namespace {

// What the handler gets when the stand-in "completes".
constexpr HRESULT kCompletion = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

std::wstring environment(const wchar_t* name) {
  wchar_t value[1024];
  const DWORD length = ::GetEnvironmentVariableW(name, value, 1024);
  return length > 0 && length < 1024 ? std::wstring(value, length) : std::wstring();
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return "(null)";
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

std::wstring own_path() {
  HMODULE self = nullptr;
  ::GetModuleHandleExW(
      GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
      reinterpret_cast<LPCWSTR>(&own_path), &self);
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(self, path, MAX_PATH);
  return path;
}

HRESULT record_and_answer(const std::string& lines,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  const std::wstring record = environment(L"QEL_STAND_IN_RECORD");
  if (!record.empty()) {
    if (FILE* file = _wfopen(record.c_str(), L"ab")) {
      const std::string all = lines + "module=" + utf8(own_path().c_str()) + "\n\n";
      std::fwrite(all.data(), 1, all.size(), file);
      std::fclose(file);
    }
  }
  const std::wstring wanted = environment(L"QEL_STAND_IN_RESULT");
  const HRESULT result =
      wanted.empty() ? S_OK : static_cast<HRESULT>(std::wcstoul(wanted.c_str(), nullptr, 16));
  if (SUCCEEDED(result) && handler != nullptr) handler->Invoke(kCompletion, nullptr);
  return result;
}

std::string pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

}  // namespace

#ifdef QEL_STAND_IN_CLIENT
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
        IUnknown* environment_options,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return record_and_answer(
      std::string("export=CreateWebViewEnvironmentWithOptionsInternal\n") +
          "check_running_instance=" + (check_running_instance ? "true" : "false") + "\n" +
          "runtime_type=" + std::to_string(runtime_type) + "\n" + "user_data_folder=" +
          utf8(user_data_folder) + "\n" + "options=" + pointer(environment_options) + "\n" +
          "dependency=" + qel_stand_in_dependency_marker() + "\n",
      handler);
}
#else
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  return record_and_answer(std::string("export=CreateCoreWebView2EnvironmentWithOptions\n") +
                               "browser_folder=" + utf8(browser_folder) + "\n" +
                               "user_data_folder=" + utf8(user_data_folder) + "\n" +
                               "options=" + pointer(options) + "\n",
                           handler);
}
#endif
