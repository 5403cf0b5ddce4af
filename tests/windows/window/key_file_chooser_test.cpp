// The key file dialog as qel.exe shows it, under Wine on a virtual display: the
// system's file open dialog, opened from the window thread's message loop,
// starting in %USERPROFILE%\.ssh; a second thread answers it as a user would.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first.
#include <shlobj.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "common/utf16.hpp"
#include "hosts/window/win32/key_file_chooser.hpp"

namespace qel::window {
namespace {

constexpr const wchar_t* kTitle = L"选择私钥文件";

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The dialog of this process with the chooser's title, once it is shown.
HWND find_dialog() {
  struct Search {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  for (int attempt = 0; attempt < 300 && search.found == nullptr; ++attempt) {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          if (owner == s->process && ::IsWindowVisible(window) && text_of(window) == kTitle) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return search.found;
}

// The file name field: the dialog's first visible edit field.
HWND file_name_field(HWND dialog) {
  HWND found = nullptr;
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        wchar_t klass[16] = {};
        ::GetClassNameW(child, klass, 16);
        if (std::wstring(klass) != L"Edit" || !::IsWindowVisible(child)) return TRUE;
        *reinterpret_cast<HWND*>(data) = child;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

std::wstring key_folder() {
  PWSTR profile = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) return {};
  std::wstring folder = std::wstring(profile) + L"\\.ssh";
  ::CoTaskMemFree(profile);
  return folder;
}

// Asks the chooser on this thread, running its message loop until it answers,
// while `user` answers the dialog from another thread.
Result<std::optional<std::string>> choose_and_answer(void (*user)(HWND)) {
  Win32KeyFileChooser chooser;
  std::optional<Result<std::optional<std::string>>> answer;
  std::thread answering([user] {
    HWND dialog = find_dialog();
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog appeared";
      return;
    }
    user(dialog);
  });
  // The answer comes from the timer's message, dispatched below; the loop ends
  // once it has come.
  chooser.choose(
      [&answer](Result<std::optional<std::string>> chosen) { answer = std::move(chosen); });
  // A second request while the first waits is answered at once with nothing.
  std::optional<Result<std::optional<std::string>>> second;
  chooser.choose(
      [&second](Result<std::optional<std::string>> chosen) { second = std::move(chosen); });
  EXPECT_TRUE(second && second->ok() && !second->value().has_value());
  MSG message;
  while (!answer && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&message);
    ::DispatchMessageW(&message);
  }
  answering.join();
  if (!answer) return fail("no answer");
  return std::move(*answer);
}

class KeyFileChooserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    folder_ = key_folder();
    ASSERT_FALSE(folder_.empty());
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    file_ = folder_ + L"\\qel_test_key_" + std::to_wstring(::GetCurrentProcessId());
    HANDLE created = ::CreateFileW(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(created, INVALID_HANDLE_VALUE);
    ::CloseHandle(created);
  }
  void TearDown() override {
    ::DeleteFileW(file_.c_str());
    ::CoUninitialize();
  }
  std::wstring folder_;
  std::wstring file_;
};

// A bare file name: found only if the dialog opened in the key folder.
TEST_F(KeyFileChooserTest, TheFilePickedInTheKeyFolderIsAnsweredAsItsPath) {
  static std::wstring name;
  name = file_.substr(folder_.size() + 1);
  auto answer = choose_and_answer([](HWND dialog) {
    HWND field = file_name_field(dialog);
    ASSERT_NE(field, nullptr);
    ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()));
    ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  });
  ASSERT_TRUE(answer.ok()) << answer.error();
  ASSERT_TRUE(answer.value().has_value());
  const auto expected = utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(file_.data()), file_.size()));
  EXPECT_EQ(*answer.value(), *expected);
}

TEST_F(KeyFileChooserTest, ACancelledDialogAnswersNothing) {
  auto answer = choose_and_answer(
      [](HWND dialog) { ::PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0); });
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_FALSE(answer.value().has_value());
}

}  // namespace
}  // namespace qel::window
