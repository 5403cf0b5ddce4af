// Locking the WebView2 view down to the program's page.
#include "hosts/window/win32/view_settings.hpp"

namespace qel::window {

void lock_down_view(const ComRef<ICoreWebView2>& view,
                    const ComRef<ICoreWebView2Controller>& controller) {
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
  // Files dropped from outside would otherwise replace the page; drag and drop
  // within the page is the page's own.
  if (auto drop = controller.query<ICoreWebView2Controller4>(IID_ICoreWebView2Controller4))
    drop->put_AllowExternalDrop(FALSE);
}

}  // namespace qel::window
