// Fitting a window's first frame and its minimum size into a monitor's work area.
#include "hosts/window/window_frame.hpp"

#include <algorithm>

namespace qel::window {

// Negative area sizes count as 0, so a 900x700 minimum on a 1280x600 area gives 900x600.
FrameSize fit_minimum_frame(const FrameRect& work_area, FrameSize minimum) {
  return {std::min(minimum.width, std::max(work_area.width(), 0)),
          std::min(minimum.height, std::max(work_area.height(), 0))};
}

FrameRect fit_first_frame(const FrameRect& work_area, FrameSize wanted, FrameSize minimum) {
  const FrameSize least = fit_minimum_frame(work_area, minimum);
  // Capped by the area, then raised to the fitted minimum: wanted 1600 on an area 1280 wide gives
  // 1280.
  const int width = std::max(std::min(wanted.width, work_area.width()), least.width);
  const int height = std::max(std::min(wanted.height, work_area.height()), least.height);
  // Centring: area left 0, width 1280, frame 1000 gives left 140.
  const int left = work_area.left + (work_area.width() - width) / 2;
  const int top = work_area.top + (work_area.height() - height) / 2;
  return {left, top, left + width, top + height};
}

}  // namespace qel::window
