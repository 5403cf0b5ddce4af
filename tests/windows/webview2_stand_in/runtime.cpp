// A stand-in for the WebView2 runtime's client library
// (EmbeddedBrowserWebView.dll), for driving the real qel.exe under Wine, where
// no WebView2 runs. It implements, in plain C through the SDK's C vtables, the
// objects qel.exe uses: the environment (up to its shared-buffer interface),
// the controller, the web view (up to PostSharedBufferToScript), its settings,
// the event arguments, deferrals, web resource requests and responses, and
// shared buffers; every other slot answers E_NOTIMPL and is recorded.
//
// Like the real runtime, it completes creation and raises events later, from
// qel.exe's UI thread (a message-only window of its own, served by qel.exe's
// message loop), never inside the call that caused them.
//
// The test drives it over a TCP connection to 127.0.0.1:QEL_STAND_IN_PORT, one
// line per message each way: the page's side (web messages, navigations,
// requests, dialogs, process failures, window changes) comes in; every call
// (with any call from another thread), what qel.exe posts and answers, and the
// references still held go out. The lines are listed where they are handled
// (command()) and written (say()). Failures to inject come from the
// environment: QEL_STAND_IN_FAIL (comma-separated "Interface.method" names that
// answer E_FAIL), QEL_STAND_IN_HOLD_CONTROLLER=1 (the controller is created
// only to be aborted with E_ABORT when its window goes),
// QEL_STAND_IN_NO_SHARED_BUFFERS=1 (an older runtime without them), and
// QEL_STAND_IN_BROWSER_EXIT_MS (how long a lost browser process takes to
// report its exit; 500 when not given).
//
// Objects are never freed (a test's process is short): a call on an object
// nobody holds, and a release too many, are reported instead of crashing.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>
#include <winsock2.h>
// The C interfaces: each object is a vtable filled by name.
#include <WebView2.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// ---------------------------------------------------------------- text

std::string utf8(std::wstring_view text) {
  // A zero length makes WideCharToMultiByte fail, so empty text returns at once. Otherwise the
  // first call measures the UTF-8 size and the second fills a string of exactly that size. Lengths
  // are passed explicitly, so no terminator is counted or written.
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// Same two-pass conversion as utf8, from UTF-8 to UTF-16, with the same early return for empty
// text.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Standard Base64 with '=' padding. It carries text and bytes that may hold spaces or newlines
// inside one space-separated line. Example: "Ma" skips the loop, so n = 0x4D6100 gives 'T', 'W',
// 'E' and one '=', i.e. "TWE="; a single "M" gives "TQ==".
std::string base64(std::string_view bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Each full three-byte group is read as 24 bits and written as four six-bit digits, highest
  // first.
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += digits[(n >> shift) & 63];
  }
  // One or two bytes remain. The missing low bytes count as zero, and each absent input byte turns
  // one trailing digit into '='.
  if (i < bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Collects six bits per Base64 digit and emits a byte whenever eight have gathered. Characters
// outside the alphabet, including '=' and whitespace, are skipped, and fewer than eight bits left
// at the end are dropped. Example: "TWE=" gives n = 1238 after two digits, so (1238 >> 4) & 0xFF =
// 77 'M'; the third digit yields 97 'a', and the '=' is ignored.
std::string unbase64(std::string_view text) {
  std::string out;
  unsigned n = 0;
  int bits = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '+') v = 62;
    if (c == '/') v = 63;
    if (v < 0) continue;
    // Older bits shift out of the unsigned value; only the low bits holding the byte in progress
    // matter to the mask below.
    n = (n << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((n >> bits) & 0xFF);
    }
  }
  return out;
}

// A string for the caller to free, as the engine hands them out.
LPWSTR engine_string(const std::wstring& text) {
  // Allocated with CoTaskMemAlloc, the allocator WebView2 out strings use, so qel.exe frees it
  // with CoTaskMemFree. The terminator is copied along, and a failed allocation hands back null.
  auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (out != nullptr) std::memcpy(out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return out;
}

std::string json_quoted(const std::wstring& text) {
  std::string out = "\"";
  for (char c : utf8(text)) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// ---------------------------------------------------------------- objects

struct Obj {
  // The object's address is handed out as the interface pointer, so the vtable pointer must sit at
  // offset zero.
  const void* vtbl = nullptr;  // first, as COM wants it
  // Prefix of the object's name in reports, and of the names given to its unfilled slots.
  const char* iface = "";
  // IIDs that query accepts besides IUnknown; all of them are served by this one vtable.
  std::vector<const IID*> iids;
  // Starts at zero. make adds no reference, so whoever hands the object out adds the first one.
  long refs = 0;
  // Taken from the global counter, so every object gets a distinct number across all environments.
  int serial = 0;
  // Runs each time refs falls to zero. Objects are never deleted, so this is their only cleanup.
  std::function<void()> on_zero;  // let go of what it holds
};

struct Env;
struct Ctrl;
struct View;

// One registration: the token given back to qel.exe, and the handler held with one reference until
// removed or dropped.
struct Handler {
  long long token;
  IUnknown* handler;
};

struct Env : Obj {
  // Equals the count of environments made so far when this one was created.
  int number = 0;  // 1 for the first environment, 2 for the one after a restart ...
  std::wstring user_data_folder;
  // Keyed by event name; only BrowserProcessExited is registered on an environment.
  std::map<std::string, std::vector<Handler>> handlers;
  // Controllers created and not yet closed. When this and pending_controllers are both zero, the
  // browser's normal exit is scheduled.
  int open_controllers = 0;
  // Creation requests made but not yet completed or aborted.
  int pending_controllers = 0;
  // Set once BrowserProcessExited has been raised; current_view skips controllers of an exited
  // environment.
  bool exited = false;
  // Set when the exit timer starts, so at most one exit is ever scheduled per environment.
  bool exit_scheduled = false;
};

struct Ctrl : Obj {
  Env* env = nullptr;
  View* view = nullptr;
  // The window given at creation. It also serves as qel.exe's main window for the test's window
  // and close commands.
  HWND parent = nullptr;
  // Set once by close_controller. After that get_CoreWebView2 fails and navigations on its view
  // stop.
  bool closed = false;
};

struct Settings : Obj {};

struct View : Obj {
  Ctrl* ctrl = nullptr;
  Settings* settings = nullptr;
  // Emptied when the controller closes, so events raised after that reach nobody.
  std::map<std::string, std::vector<Handler>> handlers;
  // Patterns from AddWebResourceRequestedFilter, matched by filtered.
  std::vector<std::wstring> filters;
  // The last main-frame navigation that was allowed; get_Source returns it, and script dialogs use
  // it as their URI.
  std::wstring source;
};

struct Deferral : Obj {
  // Guards against a second Complete, which is reported instead of resuming twice.
  bool completed = false;
  // Work to resume once the deferral completes; it may be empty.
  std::function<void()> done;
};

struct Stream;
struct Response : Obj {
  int status = 0;
  std::wstring reason;
  std::wstring headers;
  // Held with one reference and released by the response's on_zero.
  IStream* content = nullptr;
};

struct Request : Obj {
  std::wstring uri;
};

// Every event's arguments: one shape, a vtable per kind.
struct Args : Obj {
  // Each kind of event reads only the fields its own vtable exposes; the rest stay unused.
  std::wstring uri, source, message, default_text, result_text;
  // Holds the permission kind, dialog kind, process-failed kind or browser-exit kind, depending on
  // the event.
  int kind = 0;
  BOOL cancel = FALSE;
  BOOL handled = FALSE;
  int state = 0;  // COREWEBVIEW2_PERMISSION_STATE_DEFAULT
  // Set by a dialog's Accept and shown in the script-dialog report.
  bool accepted = false;
  // True for a "message" line and false for "message-json"; it decides how the message text is
  // returned.
  bool string_message = true;
  // Held by the args and released by their on_zero, together with any response.
  Request* request = nullptr;
  Response* response = nullptr;
  // Created on the first GetDeferral call and shared by later ones.
  Deferral* deferral = nullptr;
};

struct Buffer : Obj {
  // Zero-filled at creation; Close empties it.
  std::vector<BYTE> bytes;
  bool closed = false;
};

// ---------------------------------------------------------------- state

struct State {
  // Thread of the first call to the export. Calls arriving on any other thread are reported by
  // enter.
  DWORD ui_thread = 0;
  HWND window = nullptr;  // message-only, on the UI thread
  // INVALID_SOCKET until start connects; until then say sends nothing.
  SOCKET link = INVALID_SOCKET;
  // say runs on whatever thread qel.exe calls in on, so each line is written whole under this
  // lock.
  std::mutex send_mutex;
  std::mutex tasks_mutex;
  // Filled by post and drained by procedure on kRunTasks, both under tasks_mutex.
  std::vector<std::function<void()>> tasks;
  // One-shot tasks keyed by timer id; procedure runs each one once and erases it.
  std::map<UINT_PTR, std::function<void()>> timers;
  UINT_PTR next_timer = 2;  // 1: the check of held creations
  // Every object ever made, in creation order. ledger scans it, since nothing is ever freed.
  std::vector<Obj*> objects;
  // Names from QEL_STAND_IN_FAIL, compared against every call's name in enter.
  std::set<std::string> failing;
  bool hold_controller = false;
  bool no_shared_buffers = false;
  UINT lost_browser_exit_ms = 500;
  int serial = 0;
  // Last event token handed out; tokens are unique across all objects.
  long long token = 0;
  // In creation order, so an environment's index plus one is its number.
  std::vector<Env*> environments;
  // In creation order; current_view searches it from the back.
  std::vector<Ctrl*> controllers;
  struct Pending {
    // A creation request kept with its handler reference until its parent window is destroyed.
    Env* env;
    HWND parent;
    IUnknown* handler;
  };
  std::vector<Pending> held;  // controller creations held until the window goes
};

State& g() {
  static State* state = new State();  // never destroyed: the process ends abruptly
  return *state;
}

// Private messages for the message-only window. kRunTasks drains the task queue; kLine carries in
// lparam one heap-allocated line from the reading thread.
constexpr UINT kRunTasks = WM_APP + 1;
constexpr UINT kLine = WM_APP + 2;

// Appends a newline and sends until every byte has gone. A failed or closed send drops the rest of
// the line silently. The mutex keeps lines from different threads from interleaving.
void say(const std::string& line) {
  std::lock_guard lock(g().send_mutex);
  if (g().link == INVALID_SOCKET) return;
  const std::string all = line + "\n";
  for (std::size_t done = 0; done < all.size();) {
    const int sent = ::send(g().link, all.data() + done, static_cast<int>(all.size() - done), 0);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

// Runs a task later on the UI thread (never inside the current call).
void post(std::function<void()> task) {
  {
    // post may be called from any thread qel.exe calls in on, so the queue is only touched under
    // the lock. procedure runs everything queued at once, so a later message may find the queue
    // empty.
    std::lock_guard lock(g().tasks_mutex);
    g().tasks.push_back(std::move(task));
  }
  ::PostMessageW(g().window, kRunTasks, 0, 0);
}

void after(UINT milliseconds, std::function<void()> task) {
  // Timer ids start at 2 and only grow, so a task never takes id 1, which is the held-creation
  // check. procedure kills each of these timers on its first tick, which makes them one-shot.
  const UINT_PTR id = g().next_timer++;
  g().timers[id] = std::move(task);
  ::SetTimer(g().window, id, milliseconds, nullptr);
}

// Names take the form "ICoreWebView2#5": the interface prefix, then the serial.
std::string object_name(const Obj* o) {
  return std::string(o->iface) + "#" + std::to_string(o->serial);
}

// Every call comes here first: recorded with its thread, checked, and failed
// when the test asked for it.
HRESULT enter(void* self, const char* name, const std::string& detail = {}) {
  // self may be null, as for the export. The call line is always written first, so a failure line
  // follows its call line. Example: QEL_STAND_IN_FAIL=ICoreWebView2.Navigate makes Navigate write
  // "call ICoreWebView2.Navigate <uri>", then "failed ICoreWebView2.Navigate", and return E_FAIL
  // before anything is posted.
  auto* o = static_cast<Obj*>(self);
  const DWORD thread = ::GetCurrentThreadId();
  say("call " + std::string(name) + (detail.empty() ? "" : " " + detail));
  if (thread != g().ui_thread)
    say("wrong-thread " + std::string(name) + " " + std::to_string(thread));
  // An object that was made but never handed out also has zero references, so a call reaching it
  // is reported here too.
  if (o != nullptr && o->refs <= 0) say("call-after-release " + object_name(o) + " " + name);
  if (g().failing.count(name) != 0) {
    say("failed " + std::string(name));
    return E_FAIL;
  }
  return S_OK;
}

ULONG add_ref(Obj* o) {
  return static_cast<ULONG>(++o->refs);
}

// A release past zero is reported and the count is left at zero. Reaching zero runs on_zero; this
// can happen again if the object is later referenced and dropped once more.
ULONG release(Obj* o) {
  if (o->refs <= 0) {
    say("over-release " + object_name(o));
    return 0;
  }
  if (--o->refs == 0 && o->on_zero) o->on_zero();
  return static_cast<ULONG>(o->refs);
}

// Every accepted IID yields the same pointer with the same vtable. This works because each later
// WebView2 interface's vtable begins with the slots of the ones before it. *out is cleared first,
// so a refused IID leaves null; a success adds one reference.
HRESULT STDMETHODCALLTYPE query(void* self, REFIID iid, void** out) {
  auto* o = static_cast<Obj*>(self);
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  bool known = IsEqualIID(iid, IID_IUnknown);
  for (const IID* mine : o->iids) known = known || IsEqualIID(iid, *mine);
  if (!known) return E_NOINTERFACE;
  add_ref(o);
  *out = o;
  return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref_slot(void* self) {
  return add_ref(static_cast<Obj*>(self));
}
ULONG STDMETHODCALLTYPE release_slot(void* self) {
  return release(static_cast<Obj*>(self));
}

// Every slot not filled by name: recorded, and E_NOTIMPL.
template <std::size_t N>
HRESULT STDMETHODCALLTYPE not_implemented(void* self) {
  // N is the slot's index in its vtable, so the report names the position, e.g.
  // "ICoreWebView2.slot58".
  const std::string name =
      std::string(static_cast<Obj*>(self)->iface) + ".slot" + std::to_string(N);
  // enter's result is not used here, so a slot named in QEL_STAND_IN_FAIL still answers E_NOTIMPL.
  enter(self, name.c_str(), "E_NOTIMPL");
  return E_NOTIMPL;
}
template <std::size_t... N>
constexpr std::array<void*, sizeof...(N)> slot_fillers(std::index_sequence<N...>) {
  // Expands to one distinct not_implemented instance per index, giving every unfilled slot its own
  // report.
  return {reinterpret_cast<void*>(&not_implemented<N>)...};
}
// Upper bound on vtable size. filled rejects any larger table at compile time.
constexpr std::size_t kMaxSlots = 200;

template <class Vtbl>
Vtbl filled() {
  static const auto fillers = slot_fillers(std::make_index_sequence<kMaxSlots>());
  constexpr std::size_t slots = sizeof(Vtbl) / sizeof(void*);
  static_assert(slots <= kMaxSlots);
  Vtbl table;
  void** raw = reinterpret_cast<void**>(&table);
  for (std::size_t i = 0; i < slots; ++i) raw[i] = fillers[i];
  raw[0] = reinterpret_cast<void*>(&query);
  raw[1] = reinterpret_cast<void*>(&add_ref_slot);
  raw[2] = reinterpret_cast<void*>(&release_slot);
  return table;
}

template <class T>
T* make(const char* iface, const void* vtbl, std::vector<const IID*> iids) {
  // The new object is registered with zero references; the caller's hand_out or add_ref gives it
  // the first.
  T* o = new T();
  o->vtbl = vtbl;
  o->iface = iface;
  o->iids = std::move(iids);
  o->serial = ++g().serial;
  g().objects.push_back(o);
  return o;
}

// Hands an object out through an out parameter: one reference for the caller.
template <class Out>
HRESULT hand_out(Obj* o, Out** out) {
  // A null out fails with E_POINTER and leaves the count untouched.
  if (out == nullptr) return E_POINTER;
  add_ref(o);
  *out = reinterpret_cast<Out*>(o);
  return S_OK;
}

// Lists every object still holding references, e.g. "ledger ICoreWebView2Controller#4=1
// ICoreWebView2#5=2", which shows what qel.exe has not let go of.
std::string ledger() {
  std::string out = "ledger";
  for (const Obj* o : g().objects)
    if (o->refs > 0) out += " " + object_name(o) + "=" + std::to_string(o->refs);
  return out;
}

// The handler's Invoke (slot 3), with its sender and arguments.
void invoke_event(IUnknown* handler, void* sender, void* args) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(void*, void*, void*);
  // Slot 3 is the first slot after IUnknown's three; every WebView2 handler keeps Invoke there.
  // Event handlers take (sender, args).
  auto invoke = reinterpret_cast<Invoke>((*reinterpret_cast<void***>(handler))[3]);
  invoke(handler, sender, args);
}
void invoke_completed(IUnknown* handler, HRESULT result, const void* value) {
  using Invoke = HRESULT(STDMETHODCALLTYPE*)(void*, HRESULT, const void*);
  // Completed handlers take (result, value) in the same slot. The value is the created object or,
  // for an added script, its id string.
  auto invoke = reinterpret_cast<Invoke>((*reinterpret_cast<void***>(handler))[3]);
  invoke(handler, result, value);
}

HRESULT add_handler(std::map<std::string, std::vector<Handler>>& handlers, const char* event,
                    void* handler, EventRegistrationToken* token) {
  // The handler keeps one reference until it is removed or its object drops all handlers. Tokens
  // come from one global counter starting at 1.
  if (handler == nullptr || token == nullptr) return E_POINTER;
  auto* h = static_cast<IUnknown*>(handler);
  h->lpVtbl->AddRef(h);
  token->value = ++g().token;
  handlers[event].push_back({token->value, h});
  return S_OK;
}

HRESULT remove_handler(std::map<std::string, std::vector<Handler>>& handlers, const char* event,
                       EventRegistrationToken token) {
  // operator[] makes an empty list for an event never added to. An unknown token is ignored and
  // the call still answers S_OK.
  auto& list = handlers[event];
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (it->token != token.value) continue;
    IUnknown* h = it->handler;
    list.erase(it);
    h->lpVtbl->Release(h);
    return S_OK;
  }
  return S_OK;
}

void drop_handlers(std::map<std::string, std::vector<Handler>>& handlers) {
  // Releases every registered handler at once, as when a controller closes.
  for (auto& [event, list] : handlers)
    for (Handler& h : list) h.handler->lpVtbl->Release(h.handler);
  handlers.clear();
}

// Raises an event: each handler gets the sender and the arguments, which the
// stand-in holds (one reference each) for the length of the call.
void raise(std::map<std::string, std::vector<Handler>>& handlers, const char* event, Obj* sender,
           Obj* args) {
  // The sender and the args are held so that a handler releasing its last reference cannot make
  // them look released in mid-call.
  add_ref(sender);
  add_ref(args);
  // Works on a copy, so handlers may add or remove registrations while being invoked. A handler
  // removed during the loop still gets this event.
  const std::vector<Handler> list = handlers[event];
  for (const Handler& h : list) {
    // Each handler is held across its own call, so a handler that removes itself is not released
    // while it runs.
    h.handler->lpVtbl->AddRef(h.handler);
    invoke_event(h.handler, sender, args);
    h.handler->lpVtbl->Release(h.handler);
  }
  release(args);
  release(sender);
}

// ---------------------------------------------------------------- vtables

Args* make_args(const char* iface, const void* vtbl, const IID& iid) {
  // Gives a new args object that answers a single IID and starts with zero references.
  return make<Args>(iface, vtbl, {&iid});
}

Deferral* make_deferral() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2DeferralVtbl>();
    t.Complete = [](ICoreWebView2Deferral* self) -> HRESULT {
      auto* d = reinterpret_cast<Deferral*>(self);
      if (HRESULT hr = enter(d, "ICoreWebView2Deferral.Complete"); FAILED(hr)) return hr;
      if (d->completed) {
        say("deferral-completed-twice " + object_name(d));
        return S_OK;
      }
      d->completed = true;
      // The engine goes on later, not inside Complete.
      if (d->done) post(std::move(d->done));
      return S_OK;
    };
    return t;
  }();
  return make<Deferral>("ICoreWebView2Deferral", &table, {&IID_ICoreWebView2Deferral});
}

template <class Self>
HRESULT get_deferral(Self* self, const char* name, ICoreWebView2Deferral** out) {
  auto* a = reinterpret_cast<Args*>(self);
  if (HRESULT hr = enter(a, name); FAILED(hr)) return hr;
  // One deferral per args object: later calls hand out the same deferral with another reference.
  if (a->deferral == nullptr) a->deferral = make_deferral();
  return hand_out(a->deferral, out);
}

const void* navigation_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2NavigationStartingEventArgsVtbl>();
    t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2NavigationStartingEventArgs.get_Uri"); FAILED(hr))
        return hr;
      *uri = engine_string(a->uri);
      return S_OK;
    };
    t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2NavigationStartingEventArgs.put_Cancel"); FAILED(hr))
        return hr;
      // navigate reads this back once the handlers return.
      a->cancel = cancel;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

const void* new_window_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    t.get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2NewWindowRequestedEventArgs.get_Uri"); FAILED(hr))
        return hr;
      *uri = engine_string(a->uri);
      return S_OK;
    };
    t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL handled) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2NewWindowRequestedEventArgs.put_Handled"); FAILED(hr))
        return hr;
      // Reported by the test's new-window command after the event.
      a->handled = handled;
      return S_OK;
    };
    t.GetDeferral = [](ICoreWebView2NewWindowRequestedEventArgs* self,
                       ICoreWebView2Deferral** out) -> HRESULT {
      return get_deferral(self, "ICoreWebView2NewWindowRequestedEventArgs.GetDeferral", out);
    };
    return t;
  }();
  return &table;
}

const void* download_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2DownloadStartingEventArgsVtbl>();
    t.put_Cancel = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL cancel) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2DownloadStartingEventArgs.put_Cancel"); FAILED(hr))
        return hr;
      // Reported by the test's download command after the event.
      a->cancel = cancel;
      return S_OK;
    };
    t.put_Handled = [](ICoreWebView2DownloadStartingEventArgs* self, BOOL handled) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2DownloadStartingEventArgs.put_Handled"); FAILED(hr))
        return hr;
      a->handled = handled;
      return S_OK;
    };
    t.GetDeferral = [](ICoreWebView2DownloadStartingEventArgs* self,
                       ICoreWebView2Deferral** out) -> HRESULT {
      return get_deferral(self, "ICoreWebView2DownloadStartingEventArgs.GetDeferral", out);
    };
    return t;
  }();
  return &table;
}

const void* permission_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2PermissionRequestedEventArgsVtbl>();
    t.get_Uri = [](ICoreWebView2PermissionRequestedEventArgs* self, LPWSTR* uri) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2PermissionRequestedEventArgs.get_Uri"); FAILED(hr))
        return hr;
      *uri = engine_string(a->uri);
      return S_OK;
    };
    t.get_PermissionKind = [](ICoreWebView2PermissionRequestedEventArgs* self,
                              COREWEBVIEW2_PERMISSION_KIND* kind) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2PermissionRequestedEventArgs.get_PermissionKind");
          FAILED(hr))
        return hr;
      *kind = static_cast<COREWEBVIEW2_PERMISSION_KIND>(a->kind);
      return S_OK;
    };
    t.put_State = [](ICoreWebView2PermissionRequestedEventArgs* self,
                     COREWEBVIEW2_PERMISSION_STATE state) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2PermissionRequestedEventArgs.put_State"); FAILED(hr))
        return hr;
      // Reported as a number by the test's permission command after the event.
      a->state = state;
      return S_OK;
    };
    t.GetDeferral = [](ICoreWebView2PermissionRequestedEventArgs* self,
                       ICoreWebView2Deferral** out) -> HRESULT {
      return get_deferral(self, "ICoreWebView2PermissionRequestedEventArgs.GetDeferral", out);
    };
    return t;
  }();
  return &table;
}

Request* make_request(const std::wstring& uri) {
  static const auto table = [] {
    auto t = filled<ICoreWebView2WebResourceRequestVtbl>();
    t.get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* uri) -> HRESULT {
      auto* r = reinterpret_cast<Request*>(self);
      if (HRESULT hr = enter(r, "ICoreWebView2WebResourceRequest.get_Uri"); FAILED(hr)) return hr;
      *uri = engine_string(r->uri);
      return S_OK;
    };
    t.get_Method = [](ICoreWebView2WebResourceRequest* self, LPWSTR* method) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2WebResourceRequest.get_Method"); FAILED(hr))
        return hr;
      *method = engine_string(L"GET");
      return S_OK;
    };
    return t;
  }();
  // Requests answer only get_Uri and get_Method, and the method is always GET. Each starts with
  // zero references; serve adds the one its args hold.
  Request* r = make<Request>("ICoreWebView2WebResourceRequest", &table,
                             {&IID_ICoreWebView2WebResourceRequest});
  r->uri = uri;
  return r;
}

Response* make_response() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2WebResourceResponseVtbl>();
    t.get_StatusCode = [](ICoreWebView2WebResourceResponse* self, int* status) -> HRESULT {
      auto* r = reinterpret_cast<Response*>(self);
      if (HRESULT hr = enter(r, "ICoreWebView2WebResourceResponse.get_StatusCode"); FAILED(hr))
        return hr;
      *status = r->status;
      return S_OK;
    };
    return t;
  }();
  // Only get_StatusCode is answered through the vtable. The reason, headers and content are read
  // straight from the fields by say_response.
  Response* r = make<Response>("ICoreWebView2WebResourceResponse", &table,
                               {&IID_ICoreWebView2WebResourceResponse});
  // Lets go of the content stream when the response's last reference goes, e.g. after serve's args
  // drop it.
  r->on_zero = [r] {
    if (r->content != nullptr) r->content->lpVtbl->Release(r->content);
    r->content = nullptr;
  };
  return r;
}

const void* resource_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                       ICoreWebView2WebResourceRequest** out) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2WebResourceRequestedEventArgs.get_Request");
          FAILED(hr))
        return hr;
      return hand_out(a->request, out);
    };
    t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                        ICoreWebView2WebResourceResponse* response) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2WebResourceRequestedEventArgs.put_Response");
          FAILED(hr))
        return hr;
      // Replaces any earlier response, releasing it and holding the new one. A null response
      // clears the field, which say_response reports as "none".
      if (a->response != nullptr) release(a->response);
      a->response = reinterpret_cast<Response*>(response);
      if (a->response != nullptr) add_ref(a->response);
      return S_OK;
    };
    t.GetDeferral = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                       ICoreWebView2Deferral** out) -> HRESULT {
      return get_deferral(self, "ICoreWebView2WebResourceRequestedEventArgs.GetDeferral", out);
    };
    return t;
  }();
  return &table;
}

const void* message_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2WebMessageReceivedEventArgs.get_Source"); FAILED(hr))
        return hr;
      *source = engine_string(a->source);
      return S_OK;
    };
    // For a "message" line the text is wrapped as a JSON string, so hi comes out as "hi" with its
    // quotes. For a "message-json" line the text goes out exactly as given.
    t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                LPWSTR* json) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2WebMessageReceivedEventArgs.get_WebMessageAsJson");
          FAILED(hr))
        return hr;
      *json = engine_string(a->string_message ? wide(json_quoted(a->message)) : a->message);
      return S_OK;
    };
    t.TryGetWebMessageAsString = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                    LPWSTR* text) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr =
              enter(a, "ICoreWebView2WebMessageReceivedEventArgs.TryGetWebMessageAsString");
          FAILED(hr))
        return hr;
      // A JSON message is not a string, so the out pointer is cleared and E_INVALIDARG answers.
      if (!a->string_message) {
        *text = nullptr;
        return E_INVALIDARG;
      }
      *text = engine_string(a->message);
      return S_OK;
    };
    return t;
  }();
  return &table;
}

const void* dialog_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2ScriptDialogOpeningEventArgsVtbl>();
    t.get_Uri = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* uri) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.get_Uri"); FAILED(hr))
        return hr;
      *uri = engine_string(a->uri);
      return S_OK;
    };
    t.get_Kind = [](ICoreWebView2ScriptDialogOpeningEventArgs* self,
                    COREWEBVIEW2_SCRIPT_DIALOG_KIND* kind) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.get_Kind"); FAILED(hr))
        return hr;
      *kind = static_cast<COREWEBVIEW2_SCRIPT_DIALOG_KIND>(a->kind);
      return S_OK;
    };
    t.get_Message = [](ICoreWebView2ScriptDialogOpeningEventArgs* self, LPWSTR* text) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.get_Message");
          FAILED(hr))
        return hr;
      *text = engine_string(a->message);
      return S_OK;
    };
    t.get_DefaultText = [](ICoreWebView2ScriptDialogOpeningEventArgs* self,
                           LPWSTR* text) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.get_DefaultText");
          FAILED(hr))
        return hr;
      *text = engine_string(a->default_text);
      return S_OK;
    };
    t.put_ResultText = [](ICoreWebView2ScriptDialogOpeningEventArgs* self,
                          LPCWSTR text) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.put_ResultText");
          FAILED(hr))
        return hr;
      // A null result text is stored as empty.
      a->result_text = text != nullptr ? text : L"";
      return S_OK;
    };
    t.Accept = [](ICoreWebView2ScriptDialogOpeningEventArgs* self) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ScriptDialogOpeningEventArgs.Accept"); FAILED(hr))
        return hr;
      // Only recorded; the script-dialog report shows it.
      a->accepted = true;
      return S_OK;
    };
    t.GetDeferral = [](ICoreWebView2ScriptDialogOpeningEventArgs* self,
                       ICoreWebView2Deferral** out) -> HRESULT {
      return get_deferral(self, "ICoreWebView2ScriptDialogOpeningEventArgs.GetDeferral", out);
    };
    return t;
  }();
  return &table;
}

const void* process_failed_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2ProcessFailedEventArgsVtbl>();
    t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                 COREWEBVIEW2_PROCESS_FAILED_KIND* kind) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr = enter(a, "ICoreWebView2ProcessFailedEventArgs.get_ProcessFailedKind");
          FAILED(hr))
        return hr;
      *kind = static_cast<COREWEBVIEW2_PROCESS_FAILED_KIND>(a->kind);
      return S_OK;
    };
    return t;
  }();
  return &table;
}

const void* browser_exited_args_table() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2BrowserProcessExitedEventArgsVtbl>();
    t.get_BrowserProcessExitKind = [](ICoreWebView2BrowserProcessExitedEventArgs* self,
                                      COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* kind) -> HRESULT {
      auto* a = reinterpret_cast<Args*>(self);
      if (HRESULT hr =
              enter(a, "ICoreWebView2BrowserProcessExitedEventArgs.get_BrowserProcessExitKind");
          FAILED(hr))
        return hr;
      *kind = static_cast<COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND>(a->kind);
      return S_OK;
    };
    t.get_BrowserProcessId = [](ICoreWebView2BrowserProcessExitedEventArgs* self,
                                UINT32* id) -> HRESULT {
      if (HRESULT hr =
              enter(self, "ICoreWebView2BrowserProcessExitedEventArgs.get_BrowserProcessId");
          FAILED(hr))
        return hr;
      *id = 4242;
      return S_OK;
    };
    return t;
  }();
  return &table;
}

// resize zero-fills, so a new buffer holds size bytes of zero.
Buffer* make_buffer(UINT64 size) {
  static const auto table = [] {
    auto t = filled<ICoreWebView2SharedBufferVtbl>();
    t.get_Size = [](ICoreWebView2SharedBuffer* self, UINT64* size) -> HRESULT {
      auto* b = reinterpret_cast<Buffer*>(self);
      if (HRESULT hr = enter(b, "ICoreWebView2SharedBuffer.get_Size"); FAILED(hr)) return hr;
      *size = b->bytes.size();
      return S_OK;
    };
    t.get_Buffer = [](ICoreWebView2SharedBuffer* self, BYTE** memory) -> HRESULT {
      auto* b = reinterpret_cast<Buffer*>(self);
      if (HRESULT hr = enter(b, "ICoreWebView2SharedBuffer.get_Buffer"); FAILED(hr)) return hr;
      // A closed buffer has no memory to give out.
      if (b->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      *memory = b->bytes.data();
      return S_OK;
    };
    t.Close = [](ICoreWebView2SharedBuffer* self) -> HRESULT {
      auto* b = reinterpret_cast<Buffer*>(self);
      if (HRESULT hr = enter(b, "ICoreWebView2SharedBuffer.Close"); FAILED(hr)) return hr;
      // Reported only the first time; later Close calls succeed quietly. Emptying bytes makes
      // get_Size answer 0 afterwards.
      if (!b->closed) say("buffer-closed " + std::to_string(b->serial));
      b->closed = true;
      b->bytes = {};
      return S_OK;
    };
    return t;
  }();
  Buffer* b = make<Buffer>("ICoreWebView2SharedBuffer", &table, {&IID_ICoreWebView2SharedBuffer});
  b->bytes.resize(size);
  return b;
}

// ---------------------------------------------------------------- settings

#define QEL_BOOL_SETTING(table, Iface, Name)                                                    \
  table.put_##Name = [](Iface* self, BOOL value) -> HRESULT {                                   \
    if (HRESULT hr = enter(self, #Iface ".put_" #Name, std::to_string(value != 0)); FAILED(hr)) \
      return hr;                                                                                \
    return S_OK;                                                                                \
  }

// Each setter only records its value as 0 or 1. No getter is filled, so reading a setting answers
// E_NOTIMPL. A single object answers every Settings interface up to Settings6, all through the
// Settings6 table.
Settings* make_settings() {
  static const auto table = [] {
    auto t = filled<ICoreWebView2Settings6Vtbl>();
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsScriptEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsWebMessageEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, AreDefaultScriptDialogsEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsStatusBarEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, AreDevToolsEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, AreDefaultContextMenusEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, AreHostObjectsAllowed);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsZoomControlEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsBuiltInErrorPageEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, AreBrowserAcceleratorKeysEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsPasswordAutosaveEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsGeneralAutofillEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsPinchZoomEnabled);
    QEL_BOOL_SETTING(t, ICoreWebView2Settings6, IsSwipeNavigationEnabled);
    return t;
  }();
  return make<Settings>(
      "ICoreWebView2Settings", &table,
      {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2, &IID_ICoreWebView2Settings3,
       &IID_ICoreWebView2Settings4, &IID_ICoreWebView2Settings5, &IID_ICoreWebView2Settings6});
}

// ---------------------------------------------------------------- the view

void say_response(const std::wstring& uri, Args* a) {
  // The line is "response <uri> <status> <reason> <headers> <body>", with the last three in Base64
  // so that spaces and newlines stay inside one line.
  Response* r = a->response;
  if (r == nullptr) {
    say("response " + utf8(uri) + " none");
    return;
  }
  std::string body;
  if (r->content != nullptr) {
    // Rewinds first, because whoever wrote the stream may have left its position at the end. Then
    // reads 64 KiB chunks until Read fails or returns nothing.
    LARGE_INTEGER start{};
    r->content->lpVtbl->Seek(r->content, start, STREAM_SEEK_SET, nullptr);
    char chunk[65536];
    ULONG got = 0;
    while (SUCCEEDED(r->content->lpVtbl->Read(r->content, chunk, sizeof chunk, &got)) && got > 0)
      body.append(chunk, got);
  }
  say("response " + utf8(uri) + " " + std::to_string(r->status) + " " + base64(utf8(r->reason)) +
      " " + base64(utf8(r->headers)) + " " + base64(body));
}

bool filtered(const View* v, const std::wstring& uri) {
  for (const std::wstring& pattern : v->filters) {
    const std::size_t star = pattern.find(L'*');
    if (star == std::wstring::npos ? uri == pattern : uri.compare(0, star, pattern, 0, star) == 0)
      return true;
  }
  return false;
}

void serve(View* v, const std::wstring& uri) {
  // A URI no filter covers is reported as unfiltered, and no event is raised.
  if (!filtered(v, uri)) {
    say("response " + utf8(uri) + " unfiltered");
    return;
  }
  Args* a = make_args("ICoreWebView2WebResourceRequestedEventArgs", resource_args_table(),
                      IID_ICoreWebView2WebResourceRequestedEventArgs);
  // The args hold the request. Their on_zero releases it along with any response a handler put
  // there.
  a->request = make_request(uri);
  add_ref(a->request);
  a->on_zero = [a] {
    release(a->request);
    if (a->response != nullptr) release(a->response);
  };
  // This reference keeps the args and their response alive past raise, so say_response can read
  // them. The final release runs on_zero once qel.exe holds nothing more.
  add_ref(a);
  raise(v->handlers, "WebResourceRequested", v, a);
  // The response is read right after the handlers return.
  say_response(uri, a);
  release(a);
}

bool open(const View* v) {
  // A view counts as open while its controller exists and has not been closed.
  return v != nullptr && v->ctrl != nullptr && !v->ctrl->closed;
}

// A navigation of the view or of a frame in it: asked first, then loaded.
void navigate(View* v, const std::wstring& uri, bool frame) {
  // Navigation on a closed or missing view does nothing and sends no report.
  if (!open(v)) return;
  Args* a = make_args("ICoreWebView2NavigationStartingEventArgs", navigation_args_table(),
                      IID_ICoreWebView2NavigationStartingEventArgs);
  a->uri = uri;
  add_ref(a);
  raise(v->handlers, frame ? "FrameNavigationStarting" : "NavigationStarting", v, a);
  // Read before the release, while the args still hold what the handlers set.
  const bool cancelled = a->cancel != FALSE;
  release(a);
  say(std::string("navigation ") + (frame ? "frame " : "main ") + utf8(uri) +
      (cancelled ? " cancelled" : " allowed"));
  // A handler may have closed the controller during the event, so openness is checked again before
  // loading.
  if (cancelled || !open(v)) return;
  // Frame navigations leave the view's source alone.
  if (!frame) v->source = uri;
  serve(v, uri);
  say("loaded " + utf8(uri));
}

View* current_view() {
  // Picks the newest controller that is not closed and whose browser has not exited. Every test
  // command aimed at the page goes to its view.
  for (auto it = g().controllers.rbegin(); it != g().controllers.rend(); ++it)
    if (!(*it)->closed && !(*it)->env->exited) return (*it)->view;
  return nullptr;
}

// Makes the add_/remove_ pair for one view event. handler is auto* because each event has its own
// handler type. Every call is recorded under "ICoreWebView2", whichever interface version declares
// the event.
#define QEL_VIEW_EVENT(table, Name)                                                           \
  table.add_##Name = [](ICoreWebView2_17* self, auto* handler,                                \
                        EventRegistrationToken* token) -> HRESULT {                           \
    auto* v = reinterpret_cast<View*>(self);                                                  \
    if (HRESULT hr = enter(v, "ICoreWebView2.add_" #Name); FAILED(hr)) return hr;             \
    return add_handler(v->handlers, #Name, handler, token);                                   \
  };                                                                                          \
  table.remove_##Name = [](ICoreWebView2_17* self, EventRegistrationToken token) -> HRESULT { \
    auto* v = reinterpret_cast<View*>(self);                                                  \
    if (HRESULT hr = enter(v, "ICoreWebView2.remove_" #Name); FAILED(hr)) return hr;          \
    return remove_handler(v->handlers, #Name, token);                                         \
  }

View* make_view(Ctrl* c) {
  static const auto table = [] {
    auto t = filled<ICoreWebView2_17Vtbl>();
    t.get_Settings = [](ICoreWebView2_17* self, ICoreWebView2Settings** out) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      if (HRESULT hr = enter(v, "ICoreWebView2.get_Settings"); FAILED(hr)) return hr;
      return hand_out(v->settings, out);
    };
    t.get_Source = [](ICoreWebView2_17* self, LPWSTR* uri) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      if (HRESULT hr = enter(v, "ICoreWebView2.get_Source"); FAILED(hr)) return hr;
      *uri = engine_string(v->source);
      return S_OK;
    };
    t.Navigate = [](ICoreWebView2_17* self, LPCWSTR uri) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      const std::wstring target = uri != nullptr ? uri : L"";
      if (HRESULT hr = enter(v, "ICoreWebView2.Navigate", utf8(target)); FAILED(hr)) return hr;
      // The navigation runs later from the task queue, so NavigationStarting never fires inside
      // Navigate. The URI is copied, since the caller's string need not outlive the call.
      post([v, target] { navigate(v, target, false); });
      return S_OK;
    };
    QEL_VIEW_EVENT(t, NavigationStarting);
    QEL_VIEW_EVENT(t, FrameNavigationStarting);
    QEL_VIEW_EVENT(t, NavigationCompleted);
    QEL_VIEW_EVENT(t, ScriptDialogOpening);
    QEL_VIEW_EVENT(t, PermissionRequested);
    QEL_VIEW_EVENT(t, ProcessFailed);
    QEL_VIEW_EVENT(t, WebMessageReceived);
    QEL_VIEW_EVENT(t, NewWindowRequested);
    QEL_VIEW_EVENT(t, WebResourceRequested);
    QEL_VIEW_EVENT(t, DownloadStarting);
    t.AddScriptToExecuteOnDocumentCreated =
        [](ICoreWebView2_17* self, LPCWSTR script,
           ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      const std::wstring text = script != nullptr ? script : L"";
      if (HRESULT hr =
              enter(v, "ICoreWebView2.AddScriptToExecuteOnDocumentCreated", base64(utf8(text)));
          FAILED(hr))
        return hr;
      // The handler is held until the posted completion, which answers S_OK with a fixed id
      // whatever the script is. With a null handler, nothing completes.
      if (handler != nullptr) {
        handler->lpVtbl->AddRef(handler);
        post([handler] {
          invoke_completed(reinterpret_cast<IUnknown*>(handler), S_OK, L"script-1");
          handler->lpVtbl->Release(handler);
        });
      }
      return S_OK;
    };
    t.PostWebMessageAsJson = [](ICoreWebView2_17* self, LPCWSTR json) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      if (HRESULT hr = enter(v, "ICoreWebView2.PostWebMessageAsJson"); FAILED(hr)) return hr;
      // Only reported; no script runs to receive the message.
      say("posted-json " + utf8(json != nullptr ? json : L""));
      return S_OK;
    };
    t.AddWebResourceRequestedFilter = [](ICoreWebView2_17* self, LPCWSTR uri,
                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      const std::wstring pattern = uri != nullptr ? uri : L"";
      if (HRESULT hr = enter(v, "ICoreWebView2.AddWebResourceRequestedFilter",
                             utf8(pattern) + " " + std::to_string(context));
          FAILED(hr))
        return hr;
      // Patterns accumulate, duplicates included; nothing here removes them.
      v->filters.push_back(pattern);
      return S_OK;
    };
    t.PostSharedBufferToScript = [](ICoreWebView2_17* self, ICoreWebView2SharedBuffer* buffer,
                                    COREWEBVIEW2_SHARED_BUFFER_ACCESS access,
                                    LPCWSTR additional) -> HRESULT {
      auto* v = reinterpret_cast<View*>(self);
      if (HRESULT hr = enter(v, "ICoreWebView2_17.PostSharedBufferToScript"); FAILED(hr)) return hr;
      auto* b = reinterpret_cast<Buffer*>(buffer);
      // A closed buffer cannot be posted. The line gives the buffer's serial, the access number,
      // whether extra data came, and the bytes in Base64.
      if (b == nullptr || b->closed) return E_INVALIDARG;
      say("posted-buffer " + std::to_string(b->serial) + " " + std::to_string(access) + " " +
          (additional != nullptr ? "extra" : "none") + " " +
          base64(
              std::string_view(reinterpret_cast<const char*>(b->bytes.data()), b->bytes.size())));
      return S_OK;
    };
    return t;
  }();
  std::vector<const IID*> iids = {
      &IID_ICoreWebView2,    &IID_ICoreWebView2_2,  &IID_ICoreWebView2_3,  &IID_ICoreWebView2_4,
      &IID_ICoreWebView2_5,  &IID_ICoreWebView2_6,  &IID_ICoreWebView2_7,  &IID_ICoreWebView2_8,
      &IID_ICoreWebView2_9,  &IID_ICoreWebView2_10, &IID_ICoreWebView2_11, &IID_ICoreWebView2_12,
      &IID_ICoreWebView2_13, &IID_ICoreWebView2_14, &IID_ICoreWebView2_15, &IID_ICoreWebView2_16,
      &IID_ICoreWebView2_17};
  // Removing the last IID, ICoreWebView2_17, makes QueryInterface for it fail as on a runtime
  // without shared buffers; the table stays the same.
  if (g().no_shared_buffers) iids.pop_back();
  View* v = make<View>("ICoreWebView2", &table, std::move(iids));
  v->ctrl = c;
  // Each view has its own settings object, which has zero references until get_Settings hands it
  // out.
  v->settings = make_settings();
  return v;
}

// ---------------------------------------------------------------- controller

void schedule_exit(Env* e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT delay);

void close_controller(Ctrl* c) {
  // Closing twice does nothing. Dropping the view's handlers stops further events, while the view
  // and its settings stay as they are.
  if (c->closed) return;
  c->closed = true;
  say("controller-closed " + std::to_string(c->serial));
  drop_handlers(c->view->handlers);
  // Example: when the last open controller closes with no creation pending, a normal browser exit
  // follows 300 ms later.
  if (--c->env->open_controllers == 0 && c->env->pending_controllers == 0)
    schedule_exit(c->env, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL, 300);
}

Ctrl* make_controller(Env* e, HWND parent) {
  static const auto table = [] {
    auto t = filled<ICoreWebView2Controller4Vtbl>();
    t.get_IsVisible = [](ICoreWebView2Controller4* self, BOOL* visible) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Controller.get_IsVisible"); FAILED(hr)) return hr;
      *visible = TRUE;
      return S_OK;
    };
    t.put_IsVisible = [](ICoreWebView2Controller4* self, BOOL visible) -> HRESULT {
      // Setters only record their arguments. Neither the visibility nor the drop flag is stored,
      // so both getters answer TRUE whatever was set.
      return enter(self, "ICoreWebView2Controller.put_IsVisible", std::to_string(visible != 0));
    };
    t.put_Bounds = [](ICoreWebView2Controller4* self, RECT bounds) -> HRESULT {
      return enter(self, "ICoreWebView2Controller.put_Bounds",
                   std::to_string(bounds.left) + " " + std::to_string(bounds.top) + " " +
                       std::to_string(bounds.right) + " " + std::to_string(bounds.bottom));
    };
    t.MoveFocus = [](ICoreWebView2Controller4* self,
                     COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
      return enter(self, "ICoreWebView2Controller.MoveFocus", std::to_string(reason));
    };
    t.NotifyParentWindowPositionChanged = [](ICoreWebView2Controller4* self) -> HRESULT {
      return enter(self, "ICoreWebView2Controller.NotifyParentWindowPositionChanged");
    };
    t.get_ParentWindow = [](ICoreWebView2Controller4* self, HWND* parent) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Controller.get_ParentWindow"); FAILED(hr))
        return hr;
      *parent = reinterpret_cast<Ctrl*>(self)->parent;
      return S_OK;
    };
    t.Close = [](ICoreWebView2Controller4* self) -> HRESULT {
      auto* c = reinterpret_cast<Ctrl*>(self);
      if (HRESULT hr = enter(c, "ICoreWebView2Controller.Close"); FAILED(hr)) return hr;
      close_controller(c);
      return S_OK;
    };
    t.get_CoreWebView2 = [](ICoreWebView2Controller4* self, ICoreWebView2** out) -> HRESULT {
      auto* c = reinterpret_cast<Ctrl*>(self);
      if (HRESULT hr = enter(c, "ICoreWebView2Controller.get_CoreWebView2"); FAILED(hr)) return hr;
      // After Close the view is no longer handed out.
      if (c->closed) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
      return hand_out(c->view, out);
    };
    t.put_DefaultBackgroundColor = [](ICoreWebView2Controller4* self,
                                      COREWEBVIEW2_COLOR color) -> HRESULT {
      char text[16];
      // Recorded as AARRGGBB in hex, e.g. A=255, R=0, G=128, B=255 gives "ff0080ff".
      std::snprintf(text, sizeof text, "%02x%02x%02x%02x", color.A, color.R, color.G, color.B);
      return enter(self, "ICoreWebView2Controller2.put_DefaultBackgroundColor", text);
    };
    t.put_AllowExternalDrop = [](ICoreWebView2Controller4* self, BOOL allow) -> HRESULT {
      return enter(self, "ICoreWebView2Controller4.put_AllowExternalDrop",
                   std::to_string(allow != 0));
    };
    t.get_AllowExternalDrop = [](ICoreWebView2Controller4* self, BOOL* allow) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Controller4.get_AllowExternalDrop"); FAILED(hr))
        return hr;
      *allow = TRUE;
      return S_OK;
    };
    return t;
  }();
  Ctrl* c = make<Ctrl>("ICoreWebView2Controller", &table,
                       {&IID_ICoreWebView2Controller, &IID_ICoreWebView2Controller2,
                        &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller4});
  c->env = e;
  c->parent = parent;
  c->view = make_view(c);
  // The controller starts with zero references; complete_controller holds it only for the
  // handler's call.
  g().controllers.push_back(c);
  return c;
}

// ---------------------------------------------------------------- environment

void browser_exited(Env* e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) {
  // The exit is raised at most once per environment.
  if (e->exited) return;
  e->exited = true;
  say("browser-exited " + std::to_string(e->number) + " " + std::to_string(kind));
  Args* a = make_args("ICoreWebView2BrowserProcessExitedEventArgs", browser_exited_args_table(),
                      IID_ICoreWebView2BrowserProcessExitedEventArgs);
  a->kind = kind;
  // The args are not held beyond raise, so they end with zero references.
  raise(e->handlers, "BrowserProcessExited", e, a);
  say("browser-exited-delivered " + std::to_string(e->number));
  // The ledger after delivery shows which objects qel.exe still holds once its browser is gone.
  say(ledger());
}

void schedule_exit(Env* e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind, UINT delay) {
  // A later request, even of another kind, is dropped once an exit is scheduled or delivered.
  // Example: a lost browser process schedules a failed exit; a controller closing afterwards
  // cannot turn it into a normal one.
  if (e->exited || e->exit_scheduled) return;
  e->exit_scheduled = true;
  // The engine takes a while to end its processes and let go of the folder.
  after(delay, [e, kind] { browser_exited(e, kind); });
}

void complete_controller(Env* e, HWND parent, IUnknown* handler, bool abort) {
  // Decremented first, so the counts are settled before the exit check at the end.
  --e->pending_controllers;
  // A destroyed parent window ends the creation like an explicit abort: the handler gets E_ABORT
  // and a null controller.
  if (abort || !::IsWindow(parent)) {
    say("controller-aborted");
    invoke_completed(handler, E_ABORT, nullptr);
  } else {
    Ctrl* c = make_controller(e, parent);
    ++e->open_controllers;
    say("controller-created " + std::to_string(c->serial));
    // Held across Invoke, so only qel.exe's own AddRef keeps the controller afterwards. If qel.exe
    // keeps none, it drops back to zero.
    add_ref(c);
    invoke_completed(handler, S_OK, c);
    release(c);
  }
  // Drops the reference taken in CreateCoreWebView2Controller.
  handler->lpVtbl->Release(handler);
  // An aborted creation with nothing else open also ends the browser.
  if (e->open_controllers == 0 && e->pending_controllers == 0)
    schedule_exit(e, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL, 300);
}

Env* make_environment(const std::wstring& folder) {
  static const auto table = [] {
    auto t = filled<ICoreWebView2Environment12Vtbl>();
    t.CreateCoreWebView2Controller =
        [](ICoreWebView2Environment12* self, HWND parent,
           ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
      auto* e = reinterpret_cast<Env*>(self);
      if (HRESULT hr = enter(e, "ICoreWebView2Environment.CreateCoreWebView2Controller");
          FAILED(hr))
        return hr;
      // A null handler is rejected after the call has been recorded.
      if (handler == nullptr) return E_POINTER;
      auto* h = reinterpret_cast<IUnknown*>(handler);
      h->lpVtbl->AddRef(h);
      // Counted as pending at once, so the environment cannot schedule its exit while the creation
      // is outstanding.
      ++e->pending_controllers;
      // In hold mode the request waits in held and never succeeds: check_held aborts it once its
      // window is gone.
      if (g().hold_controller) {
        g().held.push_back({e, parent, h});
        return S_OK;
      }
      // Otherwise the creation completes from the task queue, after this call has returned.
      post([e, parent, h] { complete_controller(e, parent, h, false); });
      return S_OK;
    };
    t.CreateWebResourceResponse = [](ICoreWebView2Environment12* self, IStream* content, int status,
                                     LPCWSTR reason, LPCWSTR headers,
                                     ICoreWebView2WebResourceResponse** out) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Environment.CreateWebResourceResponse");
          FAILED(hr))
        return hr;
      Response* r = make_response();
      r->status = status;
      r->reason = reason != nullptr ? reason : L"";
      r->headers = headers != nullptr ? headers : L"";
      // The response holds the caller's stream with one reference until its own count falls to
      // zero.
      r->content = content;
      if (content != nullptr) content->lpVtbl->AddRef(content);
      return hand_out(r, out);
    };
    t.get_BrowserVersionString = [](ICoreWebView2Environment12* self, LPWSTR* version) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Environment.get_BrowserVersionString"); FAILED(hr))
        return hr;
      *version = engine_string(L"130.0.2849.39");
      return S_OK;
    };
    t.add_BrowserProcessExited = [](ICoreWebView2Environment12* self,
                                    ICoreWebView2BrowserProcessExitedEventHandler* handler,
                                    EventRegistrationToken* token) -> HRESULT {
      auto* e = reinterpret_cast<Env*>(self);
      if (HRESULT hr = enter(e, "ICoreWebView2Environment5.add_BrowserProcessExited"); FAILED(hr))
        return hr;
      return add_handler(e->handlers, "BrowserProcessExited", handler, token);
    };
    t.remove_BrowserProcessExited = [](ICoreWebView2Environment12* self,
                                       EventRegistrationToken token) -> HRESULT {
      auto* e = reinterpret_cast<Env*>(self);
      if (HRESULT hr = enter(e, "ICoreWebView2Environment5.remove_BrowserProcessExited");
          FAILED(hr))
        return hr;
      return remove_handler(e->handlers, "BrowserProcessExited", token);
    };
    t.get_UserDataFolder = [](ICoreWebView2Environment12* self, LPWSTR* folder) -> HRESULT {
      if (HRESULT hr = enter(self, "ICoreWebView2Environment7.get_UserDataFolder"); FAILED(hr))
        return hr;
      *folder = engine_string(reinterpret_cast<Env*>(self)->user_data_folder);
      return S_OK;
    };
    t.CreateSharedBuffer = [](ICoreWebView2Environment12* self, UINT64 size,
                              ICoreWebView2SharedBuffer** out) -> HRESULT {
      if (HRESULT hr =
              enter(self, "ICoreWebView2Environment12.CreateSharedBuffer", std::to_string(size));
          FAILED(hr))
        return hr;
      return hand_out(make_buffer(size), out);
    };
    return t;
  }();
  std::vector<const IID*> iids = {&IID_ICoreWebView2Environment,   &IID_ICoreWebView2Environment2,
                                  &IID_ICoreWebView2Environment3,  &IID_ICoreWebView2Environment4,
                                  &IID_ICoreWebView2Environment5,  &IID_ICoreWebView2Environment6,
                                  &IID_ICoreWebView2Environment7,  &IID_ICoreWebView2Environment8,
                                  &IID_ICoreWebView2Environment9,  &IID_ICoreWebView2Environment10,
                                  &IID_ICoreWebView2Environment11, &IID_ICoreWebView2Environment12};
  // As with views, dropping Environment12 hides the interface that carries CreateSharedBuffer.
  if (g().no_shared_buffers) iids.pop_back();
  Env* e = make<Env>("ICoreWebView2Environment", &table, std::move(iids));
  e->user_data_folder = folder;
  g().environments.push_back(e);
  // Numbers are 1-based in creation order, so the third environment made gets 3.
  e->number = static_cast<int>(g().environments.size());
  return e;
}

// ---------------------------------------------------------------- the test's side

struct FoundDialog {
  HWND window = nullptr;
};

BOOL CALLBACK find_dialog(HWND window, LPARAM found) {
  wchar_t kind[64] = {};
  ::GetClassNameW(window, kind, 64);
  // Enumeration stops at the first visible window with this class name, leaving it in found;
  // hidden ones are passed over.
  if (std::wcscmp(kind, L"#32770") == 0 && ::IsWindowVisible(window)) {
    reinterpret_cast<FoundDialog*>(found)->window = window;
    return FALSE;
  }
  return TRUE;
}

BOOL CALLBACK collect_text(HWND window, LPARAM texts) {
  wchar_t text[1024] = {};
  ::GetWindowTextW(window, text, 1024);
  // Joins every non-empty child text with "|" in enumeration order. Texts beyond 1023 characters
  // are cut.
  if (text[0] != 0) {
    auto* all = reinterpret_cast<std::wstring*>(texts);
    if (!all->empty()) *all += L"|";
    *all += text;
  }
  return TRUE;
}

// "answer-dialog <button id> [<Base64 text>]": a dialog of the UI thread (a
// message box, a task dialog, the prompt) is answered as a user would, and
// its title and texts are reported.
void answer_dialog(int button, const std::string& text) {
  // Only windows of the UI thread are searched, so a dialog belonging to another thread yields
  // "no-dialog".
  FoundDialog found;
  ::EnumThreadWindows(g().ui_thread, find_dialog, reinterpret_cast<LPARAM>(&found));
  if (found.window == nullptr) {
    say("no-dialog");
    return;
  }
  wchar_t title[256] = {};
  ::GetWindowTextW(found.window, title, 256);
  std::wstring texts;
  ::EnumChildWindows(found.window, collect_text, reinterpret_cast<LPARAM>(&texts));
  // Given text goes into the first direct Edit child before the click, as a user typing into a
  // prompt would. Without an Edit child, the text is dropped.
  if (!text.empty()) {
    if (HWND field = ::FindWindowExW(found.window, nullptr, L"Edit", nullptr))
      ::SetWindowTextW(field, wide(unbase64(text)).c_str());
  }
  ::PostMessageW(found.window, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
                 reinterpret_cast<LPARAM>(::GetDlgItem(found.window, button)));
  // The click is posted, so the dialog reacts later in qel.exe's loop. The reported title and
  // texts were read before that and describe the dialog as it stood.
  say("dialog-answered " + base64(utf8(title)) + " " + base64(utf8(texts)));
}

HWND main_window() {
  View* v = current_view();
  // The main window is the parent given for the current view's controller; null when no view is
  // current.
  return v != nullptr ? v->ctrl->parent : nullptr;
}

void window_command(const std::string& what, int a, int b) {
  // Each change goes straight to qel.exe's window. The reply gives the client width and height and
  // 1 if the window is minimized. An unknown action changes nothing but still reports.
  HWND window = main_window();
  if (window == nullptr) {
    say("window-done none");
    return;
  }
  if (what == "size") {
    ::SetWindowPos(window, nullptr, 0, 0, a, b, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (what == "move") {
    ::SetWindowPos(window, nullptr, a, b, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else if (what == "minimize") {
    ::ShowWindow(window, SW_MINIMIZE);
  } else if (what == "restore") {
    ::ShowWindow(window, SW_RESTORE);
  } else if (what == "focus") {
    ::SetFocus(nullptr);
    ::SetFocus(window);
  } else if (what == "dpi") {
    // Sends WM_DPICHANGED with 120 DPI on both axes and a suggested rectangle at (a, a), b wide
    // and three quarters of b high. Example: "window dpi 100 800" suggests left 100, top 100,
    // right 900, bottom 700. SendMessageW returns only after qel.exe has handled it, so the sizes
    // reported reflect its response.
    RECT suggested{a, a, a + b, a + b * 3 / 4};
    ::SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(120, 120),
                   reinterpret_cast<LPARAM>(&suggested));
  }
  // A client rectangle's left and top are zero, so right and bottom are the width and height.
  RECT client{};
  ::GetClientRect(window, &client);
  say("window-done " + std::to_string(client.right) + " " + std::to_string(client.bottom) + " " +
      std::to_string(::IsIconic(window) ? 1 : 0));
}

void raise_on_view(const char* event, Args* a, const std::function<void(Args*)>& report) {
  // Args the caller made are left unused when no view exists.
  View* v = current_view();
  if (v == nullptr) {
    say("no-view");
    return;
  }
  // This reference keeps the args alive through report, which reads what the handlers set.
  add_ref(a);
  raise(v->handlers, event, v, a);
  report(a);
  release(a);
}

// One line from the test, on the UI thread.
void command(const std::string& line) {
  const std::size_t space = line.find(' ');
  const std::string verb = line.substr(0, space);
  const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
  const std::size_t second = rest.find(' ');
  const std::string first = rest.substr(0, second);
  const std::string tail = second == std::string::npos ? "" : rest.substr(second + 1);

  // The source is the first word, so it cannot hold a space; the message is everything after it.
  if (verb == "message" || verb == "message-json") {  // <source> <text>
    Args* a = make_args("ICoreWebView2WebMessageReceivedEventArgs", message_args_table(),
                        IID_ICoreWebView2WebMessageReceivedEventArgs);
    a->source = wide(first);
    a->message = wide(tail);
    a->string_message = verb == "message";
    raise_on_view("WebMessageReceived", a, [](Args*) {});
  } else if (verb == "navigate" || verb == "frame") {  // <uri>
    // navigate and frame take the whole rest as the URI. Without an open view nothing happens, and
    // only "done" follows.
    if (View* v = current_view()) navigate(v, wide(rest), verb == "frame");
  } else if (verb == "request") {  // <uri>
    if (View* v = current_view()) serve(v, wide(rest));
  } else if (verb == "new-window") {  // <uri>
    Args* a = make_args("ICoreWebView2NewWindowRequestedEventArgs", new_window_args_table(),
                        IID_ICoreWebView2NewWindowRequestedEventArgs);
    a->uri = wide(rest);
    raise_on_view("NewWindowRequested", a, [](Args* done) {
      say("new-window handled=" + std::to_string(done->handled != 0));
    });
  } else if (verb == "download") {  // <uri>
    Args* a = make_args("ICoreWebView2DownloadStartingEventArgs", download_args_table(),
                        IID_ICoreWebView2DownloadStartingEventArgs);
    a->uri = wide(rest);
    raise_on_view("DownloadStarting", a,
                  [](Args* done) { say("download cancel=" + std::to_string(done->cancel != 0)); });
  } else if (verb == "permission") {  // <kind> <uri>
    Args* a = make_args("ICoreWebView2PermissionRequestedEventArgs", permission_args_table(),
                        IID_ICoreWebView2PermissionRequestedEventArgs);
    // atoi gives 0 for a missing or non-numeric kind.
    a->kind = std::atoi(first.c_str());
    a->uri = wide(tail);
    raise_on_view("PermissionRequested", a,
                  [](Args* done) { say("permission state=" + std::to_string(done->state)); });
  } else if (verb == "dialog") {  // <kind> <Base64 message> [<Base64 default text>]
    Args* a = make_args("ICoreWebView2ScriptDialogOpeningEventArgs", dialog_args_table(),
                        IID_ICoreWebView2ScriptDialogOpeningEventArgs);
    a->kind = std::atoi(first.c_str());
    const std::size_t split = tail.find(' ');
    a->message = wide(unbase64(tail.substr(0, split)));
    if (split != std::string::npos) a->default_text = wide(unbase64(tail.substr(split + 1)));
    // The dialog's URI is the current view's source, or empty when no view exists.
    a->uri = current_view() != nullptr ? current_view()->source : L"";
    raise_on_view("ScriptDialogOpening", a, [](Args* done) {
      // While the report waits, this reference keeps the args alive; the release inside report
      // pairs with it.
      add_ref(done);  // until the page gets its answer
      auto report = [done] {
        say("script-dialog accepted=" + std::to_string(done->accepted) + " " +
            base64(utf8(done->result_text)) +
            " deferred=" + std::to_string(done->deferral != nullptr));
        release(done);
      };
      // If a handler took a deferral and has not completed it, the report waits for Complete's
      // posted task. Otherwise it goes out at once.
      if (done->deferral != nullptr && !done->deferral->completed)
        done->deferral->done = report;
      else
        report();
    });
  } else if (verb == "answer-dialog") {  // <button id> [<Base64 text>]
    answer_dialog(std::atoi(first.c_str()), tail);
  } else if (verb == "process-failed") {  // <kind>
    const int kind = std::atoi(rest.c_str());
    // Taken before raising, so the exit below targets the environment of the view the event went
    // to.
    View* v = current_view();
    Args* a = make_args("ICoreWebView2ProcessFailedEventArgs", process_failed_args_table(),
                        IID_ICoreWebView2ProcessFailedEventArgs);
    a->kind = kind;
    raise_on_view("ProcessFailed", a, [](Args*) {});
    say("process-failed-delivered " + std::to_string(kind));
    // The browser process is gone: its environment hears so once the engine
    // has let go of everything, a while later.
    if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED && v != nullptr)
      schedule_exit(v->ctrl->env, COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_FAILED,
                    g().lost_browser_exit_ms);
  } else if (verb == "window") {  // size W H | move X Y | minimize | restore | focus | dpi X W
    int a = 0, b = 0;
    // Missing numbers stay 0, e.g. "window minimize" leaves a and b at 0.
    std::sscanf(tail.c_str(), "%d %d", &a, &b);
    window_command(first, a, b);
  } else if (verb == "close") {
    HWND window = main_window();
    if (window == nullptr) {
      // While a creation is held there is no view. The close then goes to the parent of the last
      // held request and reaches qel.exe later through its message loop.
      for (const auto& held : g().held) window = held.parent;
    }
    if (window != nullptr) ::PostMessageW(window, WM_CLOSE, 0, 0);
    say("close-sent");
  } else if (verb == "report") {
    say(ledger());
  } else {
    say("unknown-command " + verb);
  }
}

// Creations held back end when their window goes, as the runtime's do.
void check_held() {
  // Runs every 50 ms from timer 1. Requests whose window still exists go back on the list, and the
  // rest complete as aborted. The list is moved out first so it can be rebuilt while the old
  // entries are walked.
  auto held = std::move(g().held);
  g().held.clear();
  for (const auto& h : held) {
    if (::IsWindow(h.parent))
      g().held.push_back(h);
    else
      complete_controller(h.env, h.parent, h.handler, true);
  }
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == kRunTasks) {
    // The queue is swapped out under the lock and run without it. A task may post further tasks;
    // those wait for the next message.
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(g().tasks_mutex);
      tasks.swap(g().tasks);
    }
    for (auto& task : tasks) task();
    return 0;
  }
  if (message == kLine) {
    // Takes ownership of the line read_lines allocated and frees it on return.
    std::unique_ptr<std::string> line(reinterpret_cast<std::string*>(lparam));
    command(*line);
    // "done <verb>" tells the test the command has been handled. Work it posted may still follow.
    say("done " + line->substr(0, line->find(' ')));
    return 0;
  }
  if (message == WM_TIMER) {
    // Timer 1 repeats. Every other timer runs its task once: it is killed and erased before the
    // task runs, so the task itself can start new timers.
    if (wparam == 1) {
      check_held();
      return 0;
    }
    ::KillTimer(window, wparam);
    auto task = std::move(g().timers[wparam]);
    g().timers.erase(wparam);
    if (task) task();
    return 0;
  }
  return ::DefWindowProcW(window, message, wparam, lparam);
}

// Runs on its own thread, so it only splits the bytes into lines and hands each to the UI thread,
// dropping a trailing "\r". It stops when the connection closes or fails, discarding any
// unfinished line.
void read_lines() {
  std::string pending;
  char chunk[4096];
  for (;;) {
    const int got = ::recv(g().link, chunk, sizeof chunk, 0);
    if (got <= 0) return;
    pending.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      auto* line = new std::string(pending.substr(0, end));
      pending.erase(0, end + 1);
      if (!line->empty() && line->back() == '\r') line->pop_back();
      ::PostMessageW(g().window, kLine, 0, reinterpret_cast<LPARAM>(line));
    }
  }
}

std::string variable(const char* name) {
  char value[1024];
  const DWORD length = ::GetEnvironmentVariableA(name, value, sizeof value);
  // Empty for an unset or empty variable, and for a value of 1024 characters or more, which
  // GetEnvironmentVariableA signals by returning the size it needs.
  return length > 0 && length < sizeof value ? std::string(value, length) : std::string();
}

// Once, on the first call: the UI thread's window, the link to the test and
// the failures it asked for.
bool start() {
  // Once the window exists, later calls return at once. The calling thread becomes the UI thread,
  // so the first call must come from the thread whose message loop serves this window.
  if (g().window != nullptr) return true;
  g().ui_thread = ::GetCurrentThreadId();
  WNDCLASSW klass{};
  klass.lpfnWndProc = procedure;
  klass.hInstance = ::GetModuleHandleW(nullptr);
  klass.lpszClassName = L"QelStandInWebView2Runtime";
  ::RegisterClassW(&klass);
  g().window = ::CreateWindowExW(0, klass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 klass.hInstance, nullptr);
  if (g().window == nullptr) return false;
  ::SetTimer(g().window, 1, 50, nullptr);

  // Comma-separated names, e.g. "ICoreWebView2.Navigate,ICoreWebView2Controller.Close" gives two
  // entries.
  for (std::string list = variable("QEL_STAND_IN_FAIL"); !list.empty();) {
    const std::size_t comma = list.find(',');
    g().failing.insert(list.substr(0, comma));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  g().hold_controller = variable("QEL_STAND_IN_HOLD_CONTROLLER") == "1";
  g().no_shared_buffers = variable("QEL_STAND_IN_NO_SHARED_BUFFERS") == "1";
  // A value that is not a number gives a delay of 0.
  if (const std::string delay = variable("QEL_STAND_IN_BROWSER_EXIT_MS"); !delay.empty())
    g().lost_browser_exit_ms = static_cast<UINT>(std::atoi(delay.c_str()));

  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  // A missing QEL_STAND_IN_PORT gives 0, which fails the start before any connection is tried.
  const int port = std::atoi(variable("QEL_STAND_IN_PORT").c_str());
  SOCKET link = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (port <= 0 || ::connect(link, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    return false;
  g().link = link;
  // The reading thread is detached and lives as long as the connection.
  std::thread(read_lines).detach();
  // The first line to the test gives the process id and the UI thread's id.
  say("hello " + std::to_string(::GetCurrentProcessId()) + " " + std::to_string(g().ui_thread));
  return true;
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int runtime_type, PCWSTR user_data_folder, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The unnamed first argument and the options object are not read. Every successful call makes a
  // new environment, numbered in order.
  if (!start()) return E_FAIL;
  const std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
  // Recorded with a null object, so no reference check applies.
  enter(nullptr, "CreateWebViewEnvironmentWithOptionsInternal",
        std::to_string(runtime_type) + " " + base64(utf8(folder)));
  // The folder is the old browser's until it has ended.
  for (const Env* before : g().environments)
    if (!before->exited && before->user_data_folder == folder)
      say("folder-still-in-use " + std::to_string(before->number));
  // A null handler is rejected after the folder check and before any environment exists.
  if (handler == nullptr) return E_POINTER;
  Env* e = make_environment(folder);
  say("environment " + std::to_string(e->number));
  auto* h = reinterpret_cast<IUnknown*>(handler);
  h->lpVtbl->AddRef(h);
  // Completion waits for the task queue. The environment is held only during Invoke, so qel.exe's
  // own AddRef is what keeps it; the handler reference taken above is dropped afterwards.
  post([e, h] {
    add_ref(e);
    invoke_completed(h, S_OK, e);
    release(e);
    h->lpVtbl->Release(h);
  });
  return S_OK;
}
