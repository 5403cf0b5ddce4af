// The page's alert, confirm and prompt as Win32 dialogs.
#include "hosts/window/win32/script_dialogs.hpp"

#include <commctrl.h>

#include <vector>

#include "common/os/windows_process.hpp"

namespace qel::window {

namespace {

// alert and confirm: a task dialog with the look's buttons; Esc and the close
// box answer as Cancel does (for an alert: it has been seen).
ScriptDialogAnswer ask(HWND owner, const DialogLook& look, const std::wstring& message) {
  const std::wstring title = os::widen(look.title);
  const std::wstring accept = os::widen(look.accept_label);
  const std::wstring cancel = os::widen(look.cancel_label);
  std::vector<TASKDIALOG_BUTTON> buttons{{IDOK, accept.c_str()}};
  if (!cancel.empty()) buttons.push_back({IDCANCEL, cancel.c_str()});

  TASKDIALOGCONFIG config{};
  config.cbSize = sizeof(config);
  config.hwndParent = owner;
  config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
  config.pszWindowTitle = title.c_str();
  config.pszContent = message.c_str();
  config.cButtons = static_cast<UINT>(buttons.size());
  config.pButtons = buttons.data();
  config.nDefaultButton = look.cancel_is_default && !cancel.empty() ? IDCANCEL : IDOK;
  int pressed = IDCANCEL;
  if (FAILED(::TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) {
    // Without the common controls' task dialog: the plain message box.
    UINT type = cancel.empty() ? MB_OK : MB_OKCANCEL;
    if (look.cancel_is_default && !cancel.empty()) type |= MB_DEFBUTTON2;
    pressed = ::MessageBoxW(owner, message.c_str(), title.c_str(), type | MB_ICONINFORMATION);
  }
  return {pressed == IDOK, {}};
}

// The prompt dialog, laid out in dialog units and built in memory.
constexpr WORD kMessageId = 100;
constexpr WORD kTextId = 101;

class TemplateWriter {
 public:
  void word(WORD w) { data_.push_back(w); }
  void dword(DWORD d) {
    word(LOWORD(d));
    word(HIWORD(d));
  }
  void text(const std::wstring& s) {
    for (wchar_t c : s) word(static_cast<WORD>(c));
    word(0);
  }
  void align() {
    if (data_.size() % 2 != 0) word(0);  // DWORD boundary
  }
  // One control: style, position, id and a predefined class (0x0080 button,
  // 0x0081 edit, 0x0082 static).
  void control(DWORD style, short x, short y, short cx, short cy, WORD id, WORD klass,
               const std::wstring& title) {
    // DLGITEMTEMPLATE, on a DWORD boundary: style, extended style, position,
    // id; then the class, the title and the size of creation data.
    align();
    dword(style | WS_CHILD | WS_VISIBLE);
    dword(0);
    word(static_cast<WORD>(x));
    word(static_cast<WORD>(y));
    word(static_cast<WORD>(cx));
    word(static_cast<WORD>(cy));
    word(id);
    word(0xFFFF);
    word(klass);
    text(title);
    word(0);  // no creation data
  }
  const DLGTEMPLATE* get() const { return reinterpret_cast<const DLGTEMPLATE*>(data_.data()); }

 private:
  std::vector<WORD> data_;
};

struct PromptState {
  const std::wstring* title;
  const std::wstring* message;
  const std::wstring* initial;
  std::wstring typed;
};

INT_PTR CALLBACK prompt_procedure(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* state = reinterpret_cast<PromptState*>(::GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      state = reinterpret_cast<PromptState*>(lparam);
      ::SetWindowLongPtrW(dialog, DWLP_USER, lparam);
      ::SetWindowTextW(dialog, state->title->c_str());
      ::SetDlgItemTextW(dialog, kMessageId, state->message->c_str());
      ::SetDlgItemTextW(dialog, kTextId, state->initial->c_str());
      HWND field = ::GetDlgItem(dialog, kTextId);
      ::SendMessageW(field, EM_SETSEL, 0, -1);
      ::SetFocus(field);
      return FALSE;  // the focus is set
    }
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        HWND field = ::GetDlgItem(dialog, kTextId);
        std::wstring typed(static_cast<std::size_t>(::GetWindowTextLengthW(field)) + 1, L'\0');
        typed.resize(static_cast<std::size_t>(
            ::GetWindowTextW(field, typed.data(), static_cast<int>(typed.size()))));
        state->typed = std::move(typed);
        ::EndDialog(dialog, IDOK);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        ::EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      break;
    default:
      break;
  }
  return FALSE;
}

ScriptDialogAnswer prompt(HWND owner, const DialogLook& look, const std::wstring& message,
                          const std::wstring& initial) {
  const std::wstring title = os::widen(look.title);
  TemplateWriter t;
  // DLGTEMPLATE: style, extended style, control count, x, y, cx, cy; then no
  // menu, the default class, the title and (DS_SETFONT) the font.
  t.dword(DS_MODALFRAME | DS_SETFONT | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU);
  t.dword(0);
  t.word(4);
  t.word(0);
  t.word(0);
  t.word(260);
  t.word(92);
  t.word(0);
  t.word(0);
  t.text(title);
  t.word(9);
  t.text(L"Microsoft YaHei UI");
  t.control(SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL, 7, 7, 246, 40, kMessageId, 0x0082, L"");
  t.control(ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP, 7, 52, 246, 14, kTextId, 0x0081, L"");
  t.control(BS_DEFPUSHBUTTON | WS_TABSTOP, 149, 72, 50, 14, IDOK, 0x0080,
            os::widen(look.accept_label));
  t.control(BS_PUSHBUTTON | WS_TABSTOP, 203, 72, 50, 14, IDCANCEL, 0x0080,
            os::widen(look.cancel_label));
  PromptState state{&title, &message, &initial, {}};
  const INT_PTR result =
      ::DialogBoxIndirectParamW(::GetModuleHandleW(nullptr), t.get(), owner, prompt_procedure,
                                reinterpret_cast<LPARAM>(&state));
  if (result != IDOK) return {};
  return {true, std::move(state.typed)};
}

}  // namespace

ScriptDialogAnswer show_script_dialog(HWND owner, const DialogLook& look,
                                      const std::wstring& message,
                                      const std::optional<std::wstring>& default_text) {
  if (default_text) return prompt(owner, look, message, *default_text);
  return ask(owner, look, message);
}

}  // namespace qel::window
