// Where a window's first frame stands and how small it may get, on a monitor's work area.
#pragma once

namespace qel::window {

// Rectangles and sizes in the monitor's pixels; right and bottom are outside.
struct FrameRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const FrameRect&) const = default;
};

struct FrameSize {
  int width = 0;
  int height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The first frame: `wanted` centred on the work area, made smaller where the
// area is smaller so that the title bar and the edges stay on the screen, but
// never smaller than `minimum` unless the area itself is.
FrameRect fit_first_frame(const FrameRect& work_area, FrameSize wanted, FrameSize minimum);

// The smallest frame the user may give the window: `minimum`, or the work
// area where that is smaller (a frame larger than the screen cannot be moved
// back onto it).
FrameSize fit_minimum_frame(const FrameRect& work_area, FrameSize minimum);

}  // namespace qel::window
