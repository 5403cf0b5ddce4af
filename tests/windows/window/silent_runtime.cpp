// A stand-in for the WebView2 runtime's client library that takes the request
// for an environment and never answers it: qel.exe then shows its window
// without a view, which is what the window tests look at under Wine (where no
// real runtime runs).
//
// With QEL_SILENT_RUNTIME=environment it answers instead, from the caller's
// message loop, with an environment whose only working call is the view's
// creation: that is never answered while the window stands and ends with
// E_ABORT once the window is gone, as the runtime's does. The environment
// never reports its browser process's exit, so qel.exe waits its full time for
// the engine after its window has closed.
#include <windows.h>
// windows.h first: WebView2.h needs its types.
#include <WebView2.h>

namespace {

class Environment final : public ICoreWebView2Environment {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualIID(iid, IID_IUnknown) && !IsEqualIID(iid, IID_ICoreWebView2Environment))
      return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }  // lives as long as the process
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override;
  HRESULT STDMETHODCALLTYPE CreateWebResourceResponse(IStream*, int, LPCWSTR, LPCWSTR,
                                                      ICoreWebView2WebResourceResponse**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
};

Environment the_environment;
ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* environment_handler = nullptr;
ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* view_handler = nullptr;
HWND view_parent = nullptr;

// Thread timers: they fire from the caller's own message loop, never inside its call.
void CALLBACK answer_environment(HWND, UINT, UINT_PTR timer, DWORD) {
  ::KillTimer(nullptr, timer);
  auto* handler = environment_handler;
  environment_handler = nullptr;
  if (handler == nullptr) return;
  handler->Invoke(S_OK, &the_environment);
  handler->Release();
}

void CALLBACK watch_parent(HWND, UINT, UINT_PTR timer, DWORD) {
  if (view_handler == nullptr || ::IsWindow(view_parent)) return;
  ::KillTimer(nullptr, timer);
  auto* handler = view_handler;
  view_handler = nullptr;
  handler->Invoke(E_ABORT, nullptr);
  handler->Release();
}

HRESULT Environment::CreateCoreWebView2Controller(
    HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) {
  if (handler == nullptr || view_handler != nullptr) return E_INVALIDARG;
  handler->AddRef();
  view_handler = handler;
  view_parent = parent;
  ::SetTimer(nullptr, 0, 20, watch_parent);
  return S_OK;
}

bool answers() {
  wchar_t mode[32];
  const DWORD length = ::GetEnvironmentVariableW(L"QEL_SILENT_RUNTIME", mode, 32);
  return length > 0 && length < 32 && lstrcmpW(mode, L"environment") == 0;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int, PCWSTR, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Held, as a runtime still starting would hold it.
  if (handler != nullptr) handler->AddRef();
  if (handler != nullptr && answers()) {
    environment_handler = handler;
    ::SetTimer(nullptr, 0, 0, answer_environment);
  }
  return S_OK;
}
