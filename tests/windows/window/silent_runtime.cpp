// A stand-in for the WebView2 runtime's client library that takes the request
// for an environment and never answers it: qel.exe then shows its window
// without a view, which is what the window tests look at under Wine (where no
// real runtime runs).
#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int, PCWSTR, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Held, as a runtime still starting would hold it.
  if (handler != nullptr) handler->AddRef();
  return S_OK;
}
