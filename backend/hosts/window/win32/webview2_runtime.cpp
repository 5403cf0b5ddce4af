// Finding the WebView2 runtime and starting its environment.
#include "hosts/window/win32/webview2_runtime.hpp"

#include <cstdio>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <utility>
#include <variant>

#include "common/os/system_error.hpp"
#include "common/os/windows_process.hpp"
#include "hosts/window/app_identity.hpp"
#include "hosts/window/runtime_version.hpp"

namespace qel::window {

namespace {

constexpr const wchar_t* kRuntimeFolderValue = L"EBWebView";
// The runtime's client library below its install folder, and what it exports.
constexpr const wchar_t* kClientLibrary = L"\\EBWebView\\x64\\EmbeddedBrowserWebView.dll";
constexpr const char* kClientExport = "CreateWebViewEnvironmentWithOptionsInternal";
constexpr int kInstalledRuntime = 0;  // the client's runtime type (1: a fixed-version folder)

constexpr const wchar_t* kLoaderLibrary = L"WebView2Loader.dll";
constexpr const char* kLoaderExport = "CreateCoreWebView2EnvironmentWithOptions";

using ClientCreate = HRESULT(STDMETHODCALLTYPE*)(
    bool check_running_instance, int runtime_type, PCWSTR user_data_folder,
    IUnknown* environment_options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);
using LoaderCreate = decltype(&CreateCoreWebView2EnvironmentWithOptions);

RuntimeProblem problem(RuntimeProblemKind kind, std::string notice) {
  return RuntimeProblem{kind, std::move(notice)};
}

RuntimeProblem failed(std::string cause) {
  return problem(RuntimeProblemKind::failed, runtime_failed_notice(cause));
}

std::string hresult_text(HRESULT result) {
  std::ostringstream text;
  text << "0x" << std::hex << std::setw(8) << std::setfill('0')
       << static_cast<unsigned long>(result);
  // Most failures of these calls are system errors in an HRESULT.
  if (HRESULT_FACILITY(result) == FACILITY_WIN32)
    return os::system_error_text(HRESULT_CODE(result)) + " (" + text.str() + ")";
  return "HRESULT " + text.str();
}

bool file_exists(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder this program was started from, with its trailing backslash.
std::wstring own_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Loads a library by its full path. Its own dependencies come from its folder
// first, then from the program's and the system's: never from the working
// folder or PATH, which the program's DLL search settings exclude, and not from
// the program's folder alone, which is where they would be sought otherwise.
// The library is never freed: the environment and its web views live on it
// for the rest of the process.
struct Loaded {
  HMODULE module = nullptr;
  void (*entry)() = nullptr;  // cast to its real type by the caller
};
std::variant<Loaded, RuntimeProblem> load(const std::wstring& path, const char* export_name) {
  Loaded loaded;
  loaded.module = ::LoadLibraryExW(
      path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (loaded.module == nullptr)
    return failed(os::narrow(path) + ": " +
                  os::system_error_text(static_cast<int>(::GetLastError())));
  loaded.entry = reinterpret_cast<void (*)()>(::GetProcAddress(loaded.module, export_name));
  if (loaded.entry == nullptr)
    return failed(os::narrow(path) + ": " + export_name + ": " +
                  os::system_error_text(static_cast<int>(::GetLastError())));
  return loaded;
}

// The install folder a registry root names for the runtime, if any.
std::optional<std::wstring> registered_folder(HKEY root) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kRuntimeClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return std::nullopt;
  std::optional<std::wstring> folder;
  DWORD size = 0;
  if (::RegGetValueW(key, nullptr, kRuntimeFolderValue, RRF_RT_REG_SZ, nullptr, nullptr, &size) ==
          ERROR_SUCCESS &&
      size > sizeof(wchar_t)) {
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (::RegGetValueW(key, nullptr, kRuntimeFolderValue, RRF_RT_REG_SZ, nullptr, value.data(),
                       &size) == ERROR_SUCCESS) {
      value.resize(size / sizeof(wchar_t));
      while (!value.empty() && value.back() == L'\0') value.pop_back();
      if (!value.empty()) folder = std::move(value);
    }
  }
  ::RegCloseKey(key);
  return folder;
}

std::optional<RuntimeProblem> start_with_loader(
    const std::wstring& path, const std::wstring& user_data_folder,
    ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  auto loaded = load(path, kLoaderExport);
  if (auto* trouble = std::get_if<RuntimeProblem>(&loaded)) return std::move(*trouble);
  auto create = reinterpret_cast<LoaderCreate>(std::get<Loaded>(loaded).entry);
  const HRESULT result = create(
      nullptr, user_data_folder.empty() ? nullptr : user_data_folder.c_str(), options, handler);
  if (SUCCEEDED(result)) return std::nullopt;
  return runtime_problem_from_completion(result);
}

std::optional<RuntimeProblem> start_installed_runtime(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The machine-wide install first, then the user's own. An entry that cannot
  // be used (too old, files gone) does not hide a good one in the other place.
  std::optional<RuntimeVersion> too_old;
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    auto folder = registered_folder(root);
    if (!folder) continue;
    auto version = runtime_version_from_folder(os::narrow(*folder));
    if (!version) continue;  // not a runtime's folder
    if (!runtime_is_recent_enough(*version)) {
      if (!too_old) too_old = version;
      continue;
    }
    while (!folder->empty() && (folder->back() == L'\\' || folder->back() == L'/'))
      folder->pop_back();
    const std::wstring client = *folder + kClientLibrary;
    if (!file_exists(client)) continue;  // left behind by an uninstall

    auto loaded = load(client, kClientExport);
    if (auto* trouble = std::get_if<RuntimeProblem>(&loaded)) return std::move(*trouble);
    auto create = reinterpret_cast<ClientCreate>(std::get<Loaded>(loaded).entry);
    const HRESULT result =
        create(true, kInstalledRuntime,
               user_data_folder.empty() ? nullptr : user_data_folder.c_str(), options, handler);
    if (SUCCEEDED(result)) return std::nullopt;
    return failed(hresult_text(result));
  }
  if (too_old) return problem(RuntimeProblemKind::too_old, runtime_too_old_notice(*too_old));
  return problem(RuntimeProblemKind::missing, runtime_missing_notice());
}

}  // namespace

std::optional<RuntimeProblem> start_webview2_environment(
    const std::wstring& user_data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (const std::wstring folder = own_folder(); !folder.empty()) {
    const std::wstring loader = folder + kLoaderLibrary;
    if (file_exists(loader)) return start_with_loader(loader, user_data_folder, options, handler);
  }
  return start_installed_runtime(user_data_folder, options, handler);
}

RuntimeProblem runtime_problem_from_completion(HRESULT result) {
  // The loader's answer when it finds no runtime it can use.
  if (result == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND))
    return problem(RuntimeProblemKind::missing, runtime_missing_notice());
  return failed(hresult_text(result));
}

void show_runtime_notice(const RuntimeProblem& problem, HWND owner) {
  const std::string line = std::string(kStartFailure) + ": " + problem.notice + "\n";
  // A console shows wide text as it is; a file or pipe gets UTF-8.
  HANDLE error = ::GetStdHandle(STD_ERROR_HANDLE);
  if (error != nullptr && error != INVALID_HANDLE_VALUE) {
    DWORD mode = 0;
    DWORD written = 0;
    if (::GetConsoleMode(error, &mode)) {
      const std::wstring wide = os::widen(line);
      ::WriteConsoleW(error, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    } else {
      for (std::size_t done = 0; done < line.size(); done += written) {
        if (!::WriteFile(error, line.data() + done, static_cast<DWORD>(line.size() - done),
                         &written, nullptr) ||
            written == 0)
          break;
      }
    }
  }
  ::MessageBoxW(owner, os::widen(problem.notice).c_str(), os::widen(kProductName).c_str(),
                MB_ICONERROR | MB_OK);
}

}  // namespace qel::window
