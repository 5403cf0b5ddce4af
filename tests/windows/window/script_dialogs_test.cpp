// The page's alert, confirm and prompt as qel.exe shows them, under Wine on a
// virtual display: a second thread finds the dialog as a user sees it (title,
// text, buttons, which one Enter presses) and answers it with the keyboard or
// a click.
#include <gtest/gtest.h>
#include <windows.h>
// windows.h first: oleacc.h needs its types.
#include <oleacc.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/utf16.hpp"
#include "hosts/window/dialog_look.hpp"
#include "hosts/window/win32/script_dialogs.hpp"

namespace qel::window {
namespace {

struct Seen {
  std::wstring title;
  std::vector<std::wstring> texts;  // every name the dialog shows, in order
  int default_id = 0;
};

HWND find_dialog() {
  struct Search {
    DWORD process = ::GetCurrentProcessId();
    HWND found = nullptr;
  } search;
  for (int attempt = 0; attempt < 200 && search.found == nullptr; ++attempt) {
    ::EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          DWORD owner = 0;
          ::GetWindowThreadProcessId(window, &owner);
          wchar_t klass[16] = {};
          ::GetClassNameW(window, klass, 16);
          if (owner == s->process && ::IsWindowVisible(window) &&
              std::wstring(klass) == L"#32770") {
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

std::wstring text_of(HWND window) {
  std::wstring text(static_cast<std::size_t>(::GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(
      ::GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// The names of an accessible object and of everything under it, as a screen
// reader reads them.
void collect_names(IAccessible* object, VARIANT child, std::vector<std::wstring>& names,
                   int depth) {
  BSTR name = nullptr;
  if (SUCCEEDED(object->get_accName(child, &name)) && name != nullptr) {
    if (*name != L'\0') names.emplace_back(name);
    ::SysFreeString(name);
  }
  if (child.vt != VT_I4 || child.lVal != CHILDID_SELF || depth > 8) return;
  LONG count = 0;
  if (FAILED(object->get_accChildCount(&count)) || count <= 0) return;
  std::vector<VARIANT> children(static_cast<std::size_t>(count));
  LONG got = 0;
  if (FAILED(::AccessibleChildren(object, 0, count, children.data(), &got))) return;
  for (LONG i = 0; i < got; ++i) {
    VARIANT& c = children[static_cast<std::size_t>(i)];
    if (c.vt == VT_DISPATCH && c.pdispVal != nullptr) {
      IAccessible* inner = nullptr;
      if (SUCCEEDED(
              c.pdispVal->QueryInterface(IID_IAccessible, reinterpret_cast<void**>(&inner)))) {
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        collect_names(inner, self, names, depth + 1);
        inner->Release();
      }
    } else if (c.vt == VT_I4) {
      collect_names(object, c, names, depth + 1);
    }
    ::VariantClear(&c);
  }
}

Seen look_at(HWND dialog) {
  Seen seen;
  seen.title = text_of(dialog);
  // The texts as the dialog offers them to assistive technology (accessible
  // names): Windows' task dialog draws its text itself inside one window and
  // names its parts there, so child windows would not show it. Wine 8's
  // accessibility layer names no part of a dialog, and its task dialog has no
  // Ctrl+C (which on Windows copies the dialog's text), so here the texts come
  // from the child windows Wine builds it from. Each way finds what the user
  // reads on its system; neither one alone holds on both.
  (void)::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  IAccessible* root = nullptr;
  if (SUCCEEDED(::AccessibleObjectFromWindow(dialog, static_cast<DWORD>(OBJID_CLIENT),
                                             IID_IAccessible, reinterpret_cast<void**>(&root)))) {
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    collect_names(root, self, seen.texts, 0);
    root->Release();
  }
  ::CoUninitialize();
  // The dialog's own name is its title; anything beyond it is its content.
  std::erase(seen.texts, seen.title);
  if (seen.texts.empty()) {
    ::EnumChildWindows(
        dialog,
        [](HWND child, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Seen*>(data);
          const std::wstring text = text_of(child);
          if (!text.empty()) s->texts.push_back(text);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&seen));
  }
  const LRESULT id = ::SendMessageW(dialog, DM_GETDEFID, 0, 0);
  if (HIWORD(id) == DC_HASDEFID) seen.default_id = LOWORD(id);
  return seen;
}

bool has_text(const Seen& seen, const std::wstring& text) {
  for (const auto& t : seen.texts)
    if (t == text) return true;
  return false;
}

// Clicks the button with this label.
void click(HWND dialog, const std::wstring& label) {
  struct Find {
    const std::wstring* label;
    HWND button = nullptr;
  } find{&label};
  ::EnumChildWindows(
      dialog,
      [](HWND child, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Find*>(data);
        if (text_of(child) == *f->label) f->button = child;
        return f->button == nullptr;
      },
      reinterpret_cast<LPARAM>(&find));
  ASSERT_NE(find.button, nullptr);
  ::PostMessageW(find.button, BM_CLICK, 0, 0);
}

// Types into the dialog's text field.
void type_into_field(HWND dialog, const std::wstring& text) {
  HWND field = ::FindWindowExW(dialog, nullptr, L"Edit", nullptr);
  ASSERT_NE(field, nullptr);
  ::SendMessageW(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Enter, as a hurried user presses it, in whatever has the dialog's focus.
void press_enter(HWND dialog) {
  GUITHREADINFO info{};
  info.cbSize = sizeof(info);
  ::GetGUIThreadInfo(::GetWindowThreadProcessId(dialog, nullptr), &info);
  HWND target = info.hwndFocus != nullptr ? info.hwndFocus : dialog;
  ::PostMessageW(target, WM_KEYDOWN, VK_RETURN, 0);
  ::PostMessageW(target, WM_KEYUP, VK_RETURN, 0xC0000001);
}

// Shows the dialog on this thread while `user` answers it from another.
ScriptDialogAnswer show_and_answer(DialogKind kind, const std::wstring& message,
                                   std::optional<std::wstring> initial,
                                   std::function<void(HWND, const Seen&)> user) {
  // The look is decided on the page's text, which arrives as UTF-8.
  const std::string page_text =
      utf16_to_utf8(std::u16string(message.begin(), message.end())).value_or("");
  const DialogLook look = dialog_look(kind, page_text);
  std::thread answering([&] {
    HWND dialog = find_dialog();
    if (dialog == nullptr) {
      ADD_FAILURE() << "no dialog appeared";
      return;
    }
    user(dialog, look_at(dialog));
  });
  ScriptDialogAnswer answer = show_script_dialog(nullptr, look, message, initial);
  answering.join();
  return answer;
}

TEST(ScriptDialogs, AnAlertHasTheTitleTheTextAndOneButton) {
  auto answer = show_and_answer(DialogKind::alert, L"已保存服务器", std::nullopt,
                                [](HWND dialog, const Seen& seen) {
                                  EXPECT_EQ(seen.title, L"QEL");
                                  EXPECT_TRUE(has_text(seen, L"已保存服务器"));
                                  EXPECT_TRUE(has_text(seen, L"确定"));
                                  EXPECT_FALSE(has_text(seen, L"取消"));
                                  click(dialog, L"确定");
                                });
  EXPECT_TRUE(answer.accepted);
}

// Enter takes the safe answer when the question warns, the plain one otherwise.
TEST(ScriptDialogs, EnterCancelsOnlyAQuestionThatWarns) {
  struct Case {
    std::wstring message;
    bool accepted_by_enter;
  };
  for (const Case& c : {Case{L"删除分组 生产？", true},
                        Case{L"警告：服务器的主机密钥已变化，仍要连接吗？", false}}) {
    auto answer = show_and_answer(DialogKind::confirm, c.message, std::nullopt,
                                  [](HWND dialog, const Seen& seen) {
                                    EXPECT_EQ(seen.title, L"QEL");
                                    EXPECT_TRUE(has_text(seen, L"确定"));
                                    EXPECT_TRUE(has_text(seen, L"取消"));
                                    press_enter(dialog);
                                  });
    EXPECT_EQ(answer.accepted, c.accepted_by_enter);
  }
  auto clicked = show_and_answer(DialogKind::confirm, L"警告：仍要连接吗？", std::nullopt,
                                 [](HWND dialog, const Seen&) { click(dialog, L"确定"); });
  EXPECT_TRUE(clicked.accepted) << "the user can still choose to go on";
}

TEST(ScriptDialogs, APromptOffersTheDefaultTextAndGivesBackWhatWasTyped) {
  auto typed = show_and_answer(DialogKind::prompt, L"新分组名称", L"默认分组",
                               [](HWND dialog, const Seen& seen) {
                                 EXPECT_EQ(seen.title, L"QEL");
                                 EXPECT_TRUE(has_text(seen, L"新分组名称"));
                                 EXPECT_TRUE(has_text(seen, L"默认分组"));
                                 EXPECT_EQ(seen.default_id, IDOK);
                                 type_into_field(dialog, L"生产 服务器");
                                 press_enter(dialog);
                               });
  EXPECT_TRUE(typed.accepted);
  EXPECT_EQ(typed.text, L"生产 服务器");

  auto cancelled = show_and_answer(DialogKind::prompt, L"新分组名称", L"",
                                   [](HWND dialog, const Seen&) { click(dialog, L"取消"); });
  EXPECT_FALSE(cancelled.accepted);
  EXPECT_TRUE(cancelled.text.empty());
}

}  // namespace
}  // namespace qel::window
