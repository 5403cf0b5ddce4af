// Collecting the results of the calls that set up the WebView2 view: the first failure, named.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace qel::window {

// "HRESULT 0x80004005": how the window names an engine's result code.
inline std::string hresult_text(HRESULT result) {
  char text[32];
  std::snprintf(text, sizeof text, "HRESULT 0x%08lX", static_cast<unsigned long>(result));
  return text;
}

// Every call that sets up the view must succeed, or the view would run
// without a guard rail (a setting, a refusing handler) or without its bridge.
// Each call's result goes through check(); the first failure is kept with the
// call's name, and the start then fails with it.
class SetupCalls {
 public:
  void check(HRESULT result, const char* call) {
    if (FAILED(result) && failure_.empty())
      failure_ = std::string(call) + ": " + hresult_text(result);
  }
  bool failed() const { return !failure_.empty(); }
  const std::string& failure() const { return failure_; }

 private:
  std::string failure_;
};

}  // namespace qel::window
