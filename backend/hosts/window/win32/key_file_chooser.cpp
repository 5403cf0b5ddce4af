#include "hosts/window/win32/key_file_chooser.hpp"

#include <shlobj.h>
#include <shobjidl.h>

#include <optional>
#include <string>
#include <utility>

#include "common/utf16.hpp"

namespace qel::window {

namespace {

constexpr const wchar_t* kTitle = L"选择私钥文件";
constexpr const wchar_t* kAccept = L"打开";
constexpr const char* kNoDialog = "无法打开文件选择窗口。";
constexpr const char* kUnusablePath = "无法使用所选文件的路径。";

// The chooser whose timer is pending; there is one per program.
Win32KeyFileChooser* waiting = nullptr;

template <class T>
struct Released {
  T* p = nullptr;
  ~Released() {
    if (p != nullptr) p->Release();
  }
};

// Where the keys are kept: %USERPROFILE%\.ssh, where it exists.
void start_in_key_folder(IFileOpenDialog* dialog) {
  PWSTR profile = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_Profile, 0, nullptr, &profile))) return;
  const std::wstring folder = std::wstring(profile) + L"\\.ssh";
  ::CoTaskMemFree(profile);
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return;
  Released<IShellItem> item;
  if (SUCCEEDED(::SHCreateItemFromParsingName(folder.c_str(), nullptr, IID_PPV_ARGS(&item.p))))
    dialog->SetFolder(item.p);
}

Result<std::optional<std::string>> pick(HWND owner) {
  Released<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog.p))))
    return fail(kNoDialog);
  DWORD options = 0;
  dialog.p->GetOptions(&options);
  // Key files have no common name or extension (id_ed25519, *.pem, *.key):
  // every file of the file system is offered, hidden ones too.
  dialog.p->SetOptions(options | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST |
                       FOS_FORCESHOWHIDDEN | FOS_NOCHANGEDIR);
  dialog.p->SetTitle(kTitle);
  dialog.p->SetOkButtonLabel(kAccept);
  start_in_key_folder(dialog.p);
  const HRESULT shown = dialog.p->Show(owner);
  if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return std::optional<std::string>();
  if (FAILED(shown)) return fail(kNoDialog);
  Released<IShellItem> item;
  PWSTR path = nullptr;
  if (FAILED(dialog.p->GetResult(&item.p)) ||
      FAILED(item.p->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return fail(kNoDialog);
  // A path with a lone surrogate has no UTF-8 form: it could not travel to the
  // page and back unchanged.
  auto text = utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(path)));
  ::CoTaskMemFree(path);
  if (!text) return fail(kUnusablePath);
  return std::optional<std::string>(std::move(*text));
}

}  // namespace

Win32KeyFileChooser::~Win32KeyFileChooser() {
  if (timer_ != 0) ::KillTimer(nullptr, timer_);
  if (waiting == this) waiting = nullptr;
}

void Win32KeyFileChooser::choose(Chosen chosen) {
  if (open_ || timer_ != 0) {
    chosen(std::optional<std::string>());
    return;
  }
  timer_ = ::SetTimer(nullptr, 0, 0, &Win32KeyFileChooser::on_timer);
  if (timer_ == 0) {
    chosen(fail(kNoDialog));
    return;
  }
  chosen_ = std::move(chosen);
  waiting = this;
}

void CALLBACK Win32KeyFileChooser::on_timer(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  Win32KeyFileChooser* self = waiting;
  if (self == nullptr || self->timer_ != timer) return;
  self->timer_ = 0;
  waiting = nullptr;
  self->show();
}

void Win32KeyFileChooser::show() {
  open_ = true;
  // The window the user clicked in owns the dialog.
  auto answer = pick(::GetActiveWindow());
  open_ = false;
  Chosen chosen = std::move(chosen_);
  chosen_ = nullptr;
  if (chosen) chosen(std::move(answer));
}

}  // namespace qel::window
