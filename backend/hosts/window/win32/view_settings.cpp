// Locking the WebView2 view down to the program's page.
#include "hosts/window/win32/view_settings.hpp"

namespace qel::window {

void lock_down_view(const ComRef<ICoreWebView2>& view, SetupCalls& setup) {
  ComRef<ICoreWebView2Settings> settings;
  setup.check(view->get_Settings(settings.put()), "get_Settings");
  if (settings) {
    setup.check(settings->put_AreDevToolsEnabled(FALSE), "put_AreDevToolsEnabled");
    // The program shows the page's alert, confirm and prompt itself.
    setup.check(settings->put_AreDefaultScriptDialogsEnabled(FALSE),
                "put_AreDefaultScriptDialogsEnabled");
    // The page shows its own menu.
    setup.check(settings->put_AreDefaultContextMenusEnabled(FALSE),
                "put_AreDefaultContextMenusEnabled");
    setup.check(settings->put_IsStatusBarEnabled(FALSE), "put_IsStatusBarEnabled");
    setup.check(settings->put_IsZoomControlEnabled(FALSE), "put_IsZoomControlEnabled");
    setup.check(settings->put_IsWebMessageEnabled(TRUE), "put_IsWebMessageEnabled");
    setup.check(settings->put_IsScriptEnabled(TRUE), "put_IsScriptEnabled");
  }
  // Keys that would navigate, reload, print, find or zoom; editing keys (copy,
  // paste, select all) stay with the page and its terminal.
  if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    setup.check(keys->put_AreBrowserAcceleratorKeysEnabled(FALSE),
                "put_AreBrowserAcceleratorKeysEnabled");
  // Typed passwords are the program's business, never the engine's to keep.
  if (auto fill = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    setup.check(fill->put_IsPasswordAutosaveEnabled(FALSE), "put_IsPasswordAutosaveEnabled");
    setup.check(fill->put_IsGeneralAutofillEnabled(FALSE), "put_IsGeneralAutofillEnabled");
  }
  if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
    setup.check(pinch->put_IsPinchZoomEnabled(FALSE), "put_IsPinchZoomEnabled");
  if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
    setup.check(swipe->put_IsSwipeNavigationEnabled(FALSE), "put_IsSwipeNavigationEnabled");
  // External drops stay allowed: turning them off turns off every drag in the
  // view, the page's own (its server list) included. A file dropped from
  // outside is refused by the page itself, and the navigation to the file it
  // would otherwise cause is refused as every other navigation is.
}

}  // namespace qel::window
