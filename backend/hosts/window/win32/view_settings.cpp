// Locking the WebView2 view down to the program's page.
#include "hosts/window/win32/view_settings.hpp"

namespace qel::window {

void lock_down_view(const ComRef<ICoreWebView2>& view) {
  ComRef<ICoreWebView2Settings> settings;
  view->get_Settings(settings.put());
  if (settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    // The program shows the page's alert, confirm and prompt itself.
    settings->put_AreDefaultScriptDialogsEnabled(FALSE);
    // The page shows its own menu.
    settings->put_AreDefaultContextMenusEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_IsScriptEnabled(TRUE);
  }
  // Keys that would navigate, reload, print, find or zoom; editing keys (copy,
  // paste, select all) stay with the page and its terminal.
  if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3))
    keys->put_AreBrowserAcceleratorKeysEnabled(FALSE);
  // Typed passwords are the program's business, never the engine's to keep.
  if (auto fill = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
    fill->put_IsPasswordAutosaveEnabled(FALSE);
    fill->put_IsGeneralAutofillEnabled(FALSE);
  }
  if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5))
    pinch->put_IsPinchZoomEnabled(FALSE);
  if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6))
    swipe->put_IsSwipeNavigationEnabled(FALSE);
  // External drops stay allowed: turning them off turns off every drag in the
  // view, the page's own (its server list) included. A file dropped from
  // outside is refused by the page itself, and the navigation to the file it
  // would otherwise cause is refused as every other navigation is.
}

}  // namespace qel::window
