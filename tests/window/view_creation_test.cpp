// What the end of the web view's creation means, for every way it can end.
#include "hosts/window/view_creation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace qel::window {
namespace {

// The table checks view_creation_outcome for each mix of result, view and window state: once the
// window has closed, an abort or a success with a view counts as closed, but any other failure
// stays failed, and a success that brings no view is failed even while the window is open.
TEST(ViewCreation, AnAbortAfterTheWindowClosedIsANormalEnd) {
  // Only kCreationAborted comes from the header; the other two are plain result codes that need
  // only differ from it and from zero.
  constexpr std::uint32_t kOk = 0, kFailed = 0x80004005u /* E_FAIL */, kAccessDenied = 0x80070005u;
  struct Case {
    std::string_view what;
    std::uint32_t result;
    bool has_view, window_open;
    ViewCreation expected;
  };
  const Case cases[] = {
      {"a view for an open window", kOk, true, true, ViewCreation::show},
      {"success without a view", kOk, false, true, ViewCreation::failed},
      {"a failure", kFailed, false, true, ViewCreation::failed},
      {"an abort while the window stands", kCreationAborted, false, true, ViewCreation::failed},
      {"an abort after the window closed", kCreationAborted, false, false, ViewCreation::closed},
      {"a view after the window closed", kOk, true, false, ViewCreation::closed},
      {"another failure after the window closed", kAccessDenied, false, false,
       ViewCreation::failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(view_creation_outcome(c.result, c.has_view, c.window_open), c.expected);
  }
}

}  // namespace
}  // namespace qel::window
