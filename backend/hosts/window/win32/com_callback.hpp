// COM helpers for the WebView2 glue: an owning reference and callback objects.
#pragma once

#include <windows.h>
// windows.h first: unknwn.h needs its types.
#include <unknwn.h>

#include <atomic>
#include <functional>
#include <utility>

namespace qel::window {

// A COM object that owns one reference to an interface and releases it.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef& other) : p_(other.p_) {
    if (p_) p_->AddRef();
  }
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }
  ~ComRef() { reset(); }

  // Takes over a reference the caller already holds.
  static ComRef adopt(T* p) {
    ComRef ref;
    ref.p_ = p;
    return ref;
  }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters: releases what is held and answers the slot.
  T** put() {
    reset();
    return &p_;
  }
  // Asks for another interface of the same object; empty if it has none.
  template <class U>
  ComRef<U> query(const IID& iid) const {
    ComRef<U> out;
    if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.put()));
    return out;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The engine's event and completion handlers are COM interfaces with one
// Invoke method; this implements any of them with a function of the same
// arguments. (mingw-w64 has no WRL, whose Callback<> does this elsewhere.)
template <class Interface, class Invoke>
class ComCallback;

template <class Interface, class... Args>
class ComCallback<Interface, HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> final
    : public Interface {
 public:
  ComCallback(const IID& iid, std::function<HRESULT(Args...)> body)
      : iid_(iid), body_(std::move(body)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override {
    try {
      return body_(args...);
    } catch (...) {
      return E_FAIL;  // never into the engine
    }
  }

 private:
  std::atomic<ULONG> references_{1};
  const IID iid_;
  std::function<HRESULT(Args...)> body_;
};

// A new handler object; the reference it comes with belongs to the ComRef.
template <class Interface, class Body>
ComRef<Interface> callback(const IID& iid, Body&& body) {
  using Object = ComCallback<Interface, decltype(&Interface::Invoke)>;
  return ComRef<Interface>::adopt(new Object(iid, std::forward<Body>(body)));
}

}  // namespace qel::window
