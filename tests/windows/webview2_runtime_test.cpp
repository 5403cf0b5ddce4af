// Finding the WebView2 runtime: the installed Evergreen runtime through the
// registry entry it writes, with a stand-in client library of ours laid out
// as the runtime lays its own out; its version checked before anything is
// loaded; Microsoft's loader preferred when it sits beside the program.
#include "hosts/window/win32/webview2_runtime.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/os/system_error.hpp"
#include "common/os/windows_process.hpp"
#include "common/uuid.hpp"
#include "hosts/window/runtime_version.hpp"
#include "hosts/window/win32/com_callback.hpp"
#include "windows_path.hpp"

namespace qel::window {
namespace {

namespace fs = std::filesystem;

// Turns a path fixed at build time (the QEL_* macros) into one this process can open:
// wine::windows_path gives its text, widened into a path.
fs::path native_path(const char* path) {
  return os::widen(wine::windows_path(path));
}

// What the stand-ins report, and what they hand the handler.
constexpr HRESULT kStandInCompletion = HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);

// Writes the EBWebView value into the 32-bit registry view (KEY_WOW64_32KEY), the view
// registered() reads too. A failed create ends the calling test through ASSERT_EQ.
void register_runtime(HKEY root, const std::wstring& folder) {
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(root, kRuntimeClientStateKey, 0, nullptr, 0,
                              KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // REG_SZ sizes count bytes with the terminator, e.g. a folder of 10 characters gives (10 + 1) *
  // 2 = 22 bytes.
  const auto bytes = static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t));
  EXPECT_EQ(::RegSetValueExW(key, L"EBWebView", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(folder.c_str()), bytes),
            ERROR_SUCCESS);
  ::RegCloseKey(key);
}

// The result is ignored, so it is also called where no entry exists: in SetUp, in TearDown and
// between cases.
void unregister_runtime(HKEY root) {
  ::RegDeleteKeyExW(root, kRuntimeClientStateKey, KEY_WOW64_32KEY, 0);
}

// Only opens and closes the key to learn whether it exists; nothing is read from it.
bool registered(HKEY root) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(root, kRuntimeClientStateKey, 0, KEY_READ | KEY_WOW64_32KEY, &key) !=
      ERROR_SUCCESS)
    return false;
  ::RegCloseKey(key);
  return true;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string pointer_text(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", p);
  return text;
}

// Records the completions the runtime reports, through the window's own kind
// of handler object.
struct Completion {
  // The handler's lambda captures this, so a copy would still report into the original object.
  Completion() = default;
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;

  // One entry per Invoke; comparing the whole vector shows the handler ran exactly once, or not at
  // all.
  std::vector<HRESULT> results;
  std::vector<ICoreWebView2Environment*> environments;
  // Made with the same callback<> helper the window uses, so the code under test gets the kind of
  // handler it gets in the program.
  ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> handler =
      callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
          [this](HRESULT result, ICoreWebView2Environment* environment) {
            results.push_back(result);
            environments.push_back(environment);
            return S_OK;
          });
};

// Every case works in a folder of its own (libraries loaded from it stay
// loaded, so it is never reused) with the registry entry made only by the
// case, and removed after it.
class WebView2Runtime : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // As the window program: libraries only from the system and its own folder.
    ASSERT_TRUE(::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
                                           LOAD_LIBRARY_SEARCH_SYSTEM32));
    // Folders of earlier runs, whose libraries are no longer loaded.
    std::error_code ignored;
    // Errors are ignored: on a first run the folder does not exist.
    fs::remove_all(native_path(QEL_WEBVIEW2_SCRATCH), ignored);
  }

  void SetUp() override {
    // A machine-wide entry is tried first, so one left in the prefix would decide which runtime
    // every case finds.
    ASSERT_FALSE(registered(HKEY_LOCAL_MACHINE)) << "this Wine prefix has a WebView2 runtime";
    // Clears a user entry left by a run that ended before its TearDown.
    unregister_runtime(HKEY_CURRENT_USER);
    // A new UUID folder per case, since a library loaded from a path stays loaded and would answer
    // in place of a fresh copy.
    scratch_ = native_path(QEL_WEBVIEW2_SCRATCH) / os::widen(new_uuid_v4());
    fs::create_directories(scratch_);
    record_ = scratch_ / L"record.txt";
    ::SetEnvironmentVariableW(L"QEL_STAND_IN_RECORD", record_.c_str());
    ::SetEnvironmentVariableW(L"QEL_STAND_IN_RESULT", nullptr);
  }

  // Both entries go, since TheMachineWideRuntimeComesFirst writes HKEY_LOCAL_MACHINE.
  void TearDown() override {
    unregister_runtime(HKEY_CURRENT_USER);
    unregister_runtime(HKEY_LOCAL_MACHINE);
    ::SetEnvironmentVariableW(L"QEL_STAND_IN_RECORD", nullptr);
    ::SetEnvironmentVariableW(L"QEL_STAND_IN_RESULT", nullptr);
  }

  // "<scratch>\<name>\Application\<version>", holding the stand-in client
  // (and the library it imports) where the runtime keeps its client.
  fs::path install_runtime(const std::wstring& version, const std::wstring& name = L"EdgeWebView") {
    // copy_file throws when the target exists, so each name and version pair is installed at most
    // once per case.
    const fs::path folder = scratch_ / name / L"Application" / version;
    const fs::path x64 = folder / L"EBWebView" / L"x64";
    fs::create_directories(x64);
    fs::copy_file(native_path(QEL_STAND_IN_CLIENT), x64 / L"EmbeddedBrowserWebView.dll");
    fs::copy_file(native_path(QEL_STAND_IN_DEPENDENCY),
                  x64 / native_path(QEL_STAND_IN_DEPENDENCY).filename());
    // The version folder is what the registry entry names and what the version is read from.
    return folder;
  }

  // The full path is used both for the "module=" line and for GetModuleHandleW.
  static fs::path client_of(const fs::path& folder) {
    return folder / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
  }

  std::string record() const { return read_file(record_); }

  fs::path scratch_;
  fs::path record_;
};

// The record pins every argument the client gets: check_running_instance true, runtime type 0, the
// folder and options as passed, and the module that answered.
TEST_F(WebView2Runtime, TheRegisteredClientGetsTheFolderTheRuntimeTypeAndTheOptions) {
  const fs::path folder = install_runtime(L"130.0.2849.39");
  register_runtime(HKEY_CURRENT_USER, folder.wstring());
  struct Case {
    std::wstring user_data_folder;
    ICoreWebView2EnvironmentOptions* options;
    std::string folder_text;
  };
  // The stand-in never touches the options; it only reports the pointer.
  auto* some_options = reinterpret_cast<ICoreWebView2EnvironmentOptions*>(0x5ca1ab1e0);
  const Case cases[] = {
      {L"C:\\users\\qel\\AppData\\Local\\com.vandremoor.ssh-assistant\\页面", some_options,
       "C:\\users\\qel\\AppData\\Local\\com.vandremoor.ssh-assistant\\页面"},
      {L"", nullptr, "(null)"},
  };
  for (const Case& c : cases) {
    fs::remove(record_);
    Completion completion;
    auto problem =
        start_webview2_environment(c.user_data_folder, c.options, completion.handler.get());
    ASSERT_FALSE(problem) << problem->notice;
    EXPECT_EQ(record(),
              "export=CreateWebViewEnvironmentWithOptionsInternal\n"
              "check_running_instance=true\n"
              "runtime_type=0\n"
              "user_data_folder=" +
                  c.folder_text + "\n" + "options=" + pointer_text(c.options) + "\n" +
                  "dependency=dependency-from-client-folder\n" +
                  "module=" + os::narrow(client_of(folder).wstring()) + "\n\n");
    // The runtime's completion reaches the caller's handler unchanged.
    EXPECT_EQ(completion.results, std::vector<HRESULT>{kStandInCompletion});
    EXPECT_EQ(completion.environments, std::vector<ICoreWebView2Environment*>{nullptr});
  }
}

// 100.0.1184.99 is refused and 100.0.1185.0 accepted, so the lowest version taken lies between
// them.
TEST_F(WebView2Runtime, TheVersionIsCheckedBeforeTheClientIsLoaded) {
  struct Case {
    std::wstring version;
    bool accepted;
  };
  const Case cases[] = {
      {L"90.0.818.66", false},
      {L"100.0.1184.99", false},
      {L"100.0.1185.0", true},
      {L"130.0.2849.39", true},
  };
  for (const Case& c : cases) {
    const fs::path folder = install_runtime(c.version);
    register_runtime(HKEY_CURRENT_USER, folder.wstring());
    fs::remove(record_);
    Completion completion;
    auto problem = start_webview2_environment(L"C:\\data", nullptr, completion.handler.get());
    // A refused version must not even be loaded: the client's module has to be absent from the
    // process.
    const bool loaded = ::GetModuleHandleW(client_of(folder).c_str()) != nullptr;
    if (c.accepted) {
      EXPECT_FALSE(problem) << os::narrow(c.version);
      EXPECT_TRUE(loaded) << os::narrow(c.version);
      continue;
    }
    ASSERT_TRUE(problem) << os::narrow(c.version);
    EXPECT_EQ(problem->kind, RuntimeProblemKind::too_old);
    // The notice names the version parsed from the folder's name.
    EXPECT_EQ(problem->notice,
              runtime_too_old_notice(*runtime_version_from_folder(os::narrow(c.version))));
    EXPECT_FALSE(loaded) << os::narrow(c.version);
    EXPECT_EQ(record(), "");
    EXPECT_TRUE(completion.results.empty());
  }
}

// The loop runs one step past the entries: at i == 3 nothing is registered, which is the no-entry
// case.
TEST_F(WebView2Runtime, NoUsableEntryMeansNoRuntime) {
  // No entry; an entry whose folder has no client (left by an uninstall); an
  // entry that names no version folder; an empty one.
  const fs::path no_client = scratch_ / L"Application" / L"130.0.2849.39";
  fs::create_directories(no_client);
  const fs::path not_a_version = install_runtime(L"current");
  const std::vector<std::wstring> entries = {no_client.wstring(), not_a_version.wstring(), L""};
  for (std::size_t i = 0; i <= entries.size(); ++i) {
    if (i < entries.size()) register_runtime(HKEY_CURRENT_USER, entries[i]);
    Completion completion;
    auto problem = start_webview2_environment(L"C:\\data", nullptr, completion.handler.get());
    ASSERT_TRUE(problem) << i;
    EXPECT_EQ(problem->kind, RuntimeProblemKind::missing) << i;
    EXPECT_EQ(problem->notice, runtime_missing_notice());
    EXPECT_TRUE(completion.results.empty());
    unregister_runtime(HKEY_CURRENT_USER);
  }
  EXPECT_EQ(record(), "");
}

// Machine and user present: machine wins. An old machine runtime: the user's is used. No machine
// entry: the user's is used.
TEST_F(WebView2Runtime, TheMachineWideRuntimeComesFirstAndAnOldOneDoesNotHideAGoodOne) {
  const fs::path machine = install_runtime(L"130.0.2849.39", L"Machine");
  const fs::path user = install_runtime(L"131.0.2903.70", L"User");
  const fs::path old = install_runtime(L"90.0.818.66", L"Old");
  struct Case {
    fs::path machine_entry;  // empty: none
    fs::path user_entry;
    fs::path used;
  };
  const Case cases[] = {
      {machine, user, machine},
      {old, user, user},
      {{}, user, user},
  };
  for (const Case& c : cases) {
    // An empty path stands for no machine-wide entry at all.
    if (!c.machine_entry.empty()) register_runtime(HKEY_LOCAL_MACHINE, c.machine_entry.wstring());
    register_runtime(HKEY_CURRENT_USER, c.user_entry.wstring());
    fs::remove(record_);
    Completion completion;
    auto problem = start_webview2_environment(L"C:\\data", nullptr, completion.handler.get());
    EXPECT_FALSE(problem);
    EXPECT_NE(record().find("module=" + os::narrow(client_of(c.used).wstring()) + "\n"),
              std::string::npos)
        << record();
    // Both entries are removed so no case sees the one before it.
    unregister_runtime(HKEY_LOCAL_MACHINE);
    unregister_runtime(HKEY_CURRENT_USER);
  }
}

TEST_F(WebView2Runtime, AClientThatRefusesIsAFailureWithTheSystemsReason) {
  register_runtime(HKEY_CURRENT_USER, install_runtime(L"130.0.2849.39").wstring());
  ::SetEnvironmentVariableW(L"QEL_STAND_IN_RESULT", L"80070005");
  Completion completion;
  auto problem = start_webview2_environment(L"C:\\data", nullptr, completion.handler.get());
  ASSERT_TRUE(problem);
  EXPECT_EQ(problem->kind, RuntimeProblemKind::failed);
  EXPECT_EQ(problem->notice,
            runtime_failed_notice(os::system_error_text(ERROR_ACCESS_DENIED) + " (0x80070005)"));
  EXPECT_TRUE(completion.results.empty());
}

// Maps a failure delivered to the handler: file not found is a missing runtime, a Win32 code gets
// the system text plus its hex, and any other HRESULT is shown as hex alone.
TEST(WebView2RuntimeCompletion, AFailureReportedLaterGetsItsNotice) {
  struct Case {
    HRESULT result;
    RuntimeProblemKind kind;
    std::string notice;
  };
  const Case cases[] = {
      {HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), RuntimeProblemKind::missing,
       runtime_missing_notice()},
      {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), RuntimeProblemKind::failed,
       runtime_failed_notice(os::system_error_text(ERROR_ACCESS_DENIED) + " (0x80070005)")},
      {E_UNEXPECTED, RuntimeProblemKind::failed, runtime_failed_notice("HRESULT 0x8000ffff")},
  };
  for (const Case& c : cases) {
    const RuntimeProblem problem = runtime_problem_from_completion(c.result);
    EXPECT_EQ(problem.kind, c.kind) << c.notice;
    EXPECT_EQ(problem.notice, c.notice);
  }
}

// The loader is looked for beside the program, so these run a copy of a small
// program in a folder of its own.
struct ProbeRun {
  fs::path folder;  // where the copy ran
  DWORD exit_code = 0;
  std::string output;
};

class WebView2Loader : public WebView2Runtime {
 protected:
  ProbeRun run_probe(bool with_loader, const std::wstring& user_data_folder,
                     const std::wstring& result = L"") {
    // ++runs_ gives app-1, app-2 and so on, so a second probe in one case never runs from a folder
    // whose loader is already in use.
    const fs::path app = scratch_ / (L"app-" + std::to_wstring(++runs_));
    fs::create_directories(app);
    const fs::path probe = app / L"qel-probe.exe";
    fs::copy_file(native_path(QEL_START_PROBE), probe);
    if (with_loader) fs::copy_file(native_path(QEL_STAND_IN_LOADER), app / L"WebView2Loader.dll");

    // CREATE_ALWAYS empties this shared file before each run, so the output belongs to one probe.
    const fs::path output = scratch_ / L"probe-output.txt";
    // Inheritable, so the child can write to it as its standard output and error.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out = ::CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // EXPECT and not ASSERT: ASSERT cannot be used in a function returning a value.
    EXPECT_NE(out, INVALID_HANDLE_VALUE);
    os::WindowsSpawn spawn;
    spawn.program = probe.wstring();
    spawn.arguments = {user_data_folder};
    spawn.std_output = out;
    spawn.std_error = out;
    spawn.environment = {L"QEL_STAND_IN_RECORD=" + record_.wstring(),
                         L"QEL_STAND_IN_RESULT=" + result};
    os::WindowsChild child = os::spawn_windows_process(spawn);
    ::CloseHandle(out);
    ProbeRun run;
    run.folder = app;
    EXPECT_NE(child.info.hProcess, nullptr) << child.error;
    if (child.info.hProcess == nullptr) return run;
    // Two minutes are allowed for the probe to end.
    EXPECT_EQ(::WaitForSingleObject(child.info.hProcess, 120000), WAIT_OBJECT_0);
    ::GetExitCodeProcess(child.info.hProcess, &run.exit_code);
    ::CloseHandle(child.info.hProcess);
    ::CloseHandle(child.info.hThread);
    run.output = read_file(output);
    return run;
  }

  int runs_ = 0;
};

TEST_F(WebView2Loader, IsPreferredToTheInstalledRuntimeWhenBesideTheProgram) {
  register_runtime(HKEY_CURRENT_USER, install_runtime(L"130.0.2849.39").wstring());
  const ProbeRun run = run_probe(true, L"C:\\data\\页面");
  EXPECT_EQ(run.output, "completed 0x80070032\nstarted\n");
  EXPECT_EQ(run.exit_code, 0u);
  // A null browser folder and a module beside the program show the loader answered, though a
  // runtime was registered.
  EXPECT_EQ(record(),
            "export=CreateCoreWebView2EnvironmentWithOptions\n"
            "browser_folder=(null)\n"
            "user_data_folder=C:\\data\\页面\n"
            "options=" +
                pointer_text(nullptr) + "\n" +
                "module=" + os::narrow((run.folder / L"WebView2Loader.dll").wstring()) + "\n\n");
}

TEST_F(WebView2Loader, ItsNotFoundMeansNoRuntimeAndItsOtherFailuresAreFailures) {
  register_runtime(HKEY_CURRENT_USER, install_runtime(L"130.0.2849.39").wstring());
  // 0x80070002 (file not found) from the loader counts as no runtime and must not fall back to the
  // registered client, which the record's lack of its export shows.
  const ProbeRun not_found = run_probe(true, L"C:\\data", L"80070002");
  EXPECT_EQ(not_found.output, "missing\n" + runtime_missing_notice() + "\n");
  EXPECT_EQ(not_found.exit_code, 1u);
  EXPECT_EQ(record().find("CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos);

  // The second probe runs in app-2 and reuses the same record; only its output and exit code are
  // checked.
  const ProbeRun refused = run_probe(true, L"C:\\data", L"80070005");
  EXPECT_EQ(refused.output, "failed\n" +
                                runtime_failed_notice(os::system_error_text(ERROR_ACCESS_DENIED) +
                                                      " (0x80070005)") +
                                "\n");
  EXPECT_EQ(refused.exit_code, 1u);
}

TEST_F(WebView2Loader, WithoutItTheInstalledRuntimeIsUsedFromTheCopyToo) {
  const fs::path folder = install_runtime(L"130.0.2849.39");
  register_runtime(HKEY_CURRENT_USER, folder.wstring());
  // Without a loader beside it, the probe must find the registered client as the in-process tests
  // do.
  const ProbeRun run = run_probe(false, L"C:\\data");
  EXPECT_EQ(run.output, "completed 0x80070032\nstarted\n");
  EXPECT_NE(record().find("module=" + os::narrow(client_of(folder).wstring()) + "\n"),
            std::string::npos)
      << record();
}

}  // namespace
}  // namespace qel::window
