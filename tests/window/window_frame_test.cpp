// The window's first frame and minimum size on small, large and odd work areas.
#include "hosts/window/window_frame.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string_view>

namespace qel::window {

void PrintTo(const FrameRect& r, std::ostream* out) {
  *out << "(" << r.left << "," << r.top << ")-(" << r.right << "," << r.bottom << ")";
}
void PrintTo(const FrameSize& s, std::ostream* out) {
  *out << s.width << "x" << s.height;
}

namespace {

// Outer sizes as Windows 10 gives them for the inner 1120 x 760 and 720 x 620
// (frame 8 px a side and a 31 px title bar at 100 %, scaled with the DPI).
constexpr FrameSize kWanted96{1136, 799};
constexpr FrameSize kMinimum96{736, 659};
constexpr FrameSize kWanted144{1704, 1199};
constexpr FrameSize kMinimum144{1104, 989};

// The wanted size is centred and clamped to the area, not below the minimum unless the area is
// smaller; on 2560 x 1400, (2560 - 1136) / 2 = 712 and 712 + 1136 = 1848, while (1400 - 799) / 2 =
// 300.5 rounds down to 300, giving 1099 at the bottom; an area too short for 799 is used at its
// full height, as in the 1366 x 728 case with 115 on the left.
TEST(WindowFrame, FirstFrameStaysInsideTheWorkAreaAndCentred) {
  struct Case {
    std::string_view what;
    FrameRect area;
    FrameSize wanted, minimum;
    FrameRect expected;
  };
  const Case cases[] = {
      {"room enough: centred at the size asked for",
       {0, 0, 2560, 1400},
       kWanted96,
       kMinimum96,
       {712, 300, 1848, 1099}},
      {"1366 x 768 at 100 %, taskbar 40 px: as tall as the area",
       {0, 0, 1366, 728},
       kWanted96,
       kMinimum96,
       {115, 0, 1251, 728}},
      {"1920 x 1080 at 150 %, taskbar 60 px: as tall as the area",
       {0, 0, 1920, 1020},
       kWanted144,
       kMinimum144,
       {108, 0, 1812, 1020}},
      {"taskbar at the top, second monitor left of the first",
       {-1366, 40, 0, 768},
       kWanted96,
       kMinimum96,
       {-1251, 40, -115, 768}},
      {"narrower than asked for, not below the minimum",
       {0, 0, 1000, 1000},
       kWanted96,
       kMinimum96,
       {0, 100, 1000, 899}},
      {"a screen smaller than the minimum: the whole area",
       {0, 0, 640, 480},
       kWanted96,
       kMinimum96,
       {0, 0, 640, 480}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameRect frame = fit_first_frame(c.area, c.wanted, c.minimum);
    EXPECT_EQ(frame, c.expected);
    EXPECT_GE(frame.left, c.area.left);
    EXPECT_GE(frame.top, c.area.top);
    EXPECT_LE(frame.right, c.area.right);
    EXPECT_LE(frame.bottom, c.area.bottom);
  }
}

// The minimum is returned unchanged unless the area is smaller, then cut to the area's width and
// height; an empty area gives 0 x 0.
TEST(WindowFrame, MinimumShrinksOnlyOnAScreenSmallerThanIt) {
  EXPECT_EQ(fit_minimum_frame({0, 0, 1366, 728}, kMinimum96), kMinimum96);
  EXPECT_EQ(fit_minimum_frame({0, 0, 1920, 1020}, kMinimum144), kMinimum144);
  EXPECT_EQ(fit_minimum_frame({0, 0, 640, 480}, kMinimum96), (FrameSize{640, 480}));
  EXPECT_EQ(fit_minimum_frame({100, 100, 100, 100}, kMinimum96), (FrameSize{0, 0}));
}

}  // namespace
}  // namespace qel::window
