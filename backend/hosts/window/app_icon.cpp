// The application icon drawn from shapes at any size.
#include "hosts/window/app_icon.hpp"

#include <algorithm>
#include <cmath>

namespace qel::window {

namespace {

struct Colour {
  double r, g, b;
};

// Shapes in unit coordinates: (0,0) top left, (1,1) bottom right.
bool in_rounded_square(double x, double y) {
  // The point is clamped into the inner rectangle whose corners are the arc centres; inside the
  // straight edges that leaves the distance at zero. Near a corner it is measured from the arc
  // centre. For example, (0.04, 0.04) clamps to (0.25, 0.25), which is about 0.297 away, more than
  // 0.22, so it is outside.
  constexpr double inset = 0.03, radius = 0.22;
  double cx = std::clamp(x, inset + radius, 1 - inset - radius);
  double cy = std::clamp(y, inset + radius, 1 - inset - radius);
  if (x < inset || x > 1 - inset || y < inset || y > 1 - inset) return false;
  return std::hypot(x - cx, y - cy) <= radius;
}

bool in_letter_q(double x, double y) {
  // The Q's ring is centred at (0.5, 0.47) and spans radii 0.185 to 0.30.
  double d = std::hypot(x - 0.5, y - 0.47);
  if (d >= 0.185 && d <= 0.30) return true;
  // The tail: a capsule leaving the ring towards the lower right.
  constexpr double ax = 0.57, ay = 0.60, bx = 0.78, by = 0.81, radius = 0.06;
  // t projects the point onto the segment from a to b and is clamped to [0, 1], so the test below
  // measures the distance to the segment's nearest point.
  double t = std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) /
                            ((bx - ax) * (bx - ax) + (by - ay) * (by - ay)),
                        0.0, 1.0);
  return std::hypot(x - (ax + t * (bx - ax)), y - (ay + t * (by - ay))) <= radius;
}

}  // namespace

std::vector<std::uint8_t> draw_app_icon(int size) {
  constexpr int kSamples = 4;  // per axis: 16 samples per pixel smooth the edges
  constexpr Colour top{0x2d / 255.0, 0xd4 / 255.0, 0xbf / 255.0};
  constexpr Colour bottom{0x0f / 255.0, 0x76 / 255.0, 0x6e / 255.0};
  constexpr Colour white{1, 1, 1};

  // Zero-filled, so pixels that no sample covers stay fully transparent.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
  for (int py = 0; py < size; ++py) {
    for (int px = 0; px < size; ++px) {
      double r = 0, g = 0, b = 0, a = 0;  // premultiplied sums
      for (int sy = 0; sy < kSamples; ++sy) {
        for (int sx = 0; sx < kSamples; ++sx) {
          // Samples sit at the centres of a 4 by 4 grid inside the pixel.
          double x = (px + (sx + 0.5) / kSamples) / size;
          double y = (py + (sy + 0.5) / kSamples) / size;
          if (!in_rounded_square(x, y)) continue;
          Colour c = in_letter_q(x, y)
                         ? white
                         : Colour{top.r + (bottom.r - top.r) * y, top.g + (bottom.g - top.g) * y,
                                  top.b + (bottom.b - top.b) * y};
          r += c.r, g += c.g, b += c.b, a += 1;
        }
      }
      auto* out = &pixels[(static_cast<std::size_t>(py) * size + px) * 4];
      if (a == 0) continue;
      // Dividing by the covered count undoes the premultiplication. Alpha is the coverage share: 8
      // of 16 samples gives lround(127.5) = 128.
      out[0] = static_cast<std::uint8_t>(std::lround(r / a * 255));
      out[1] = static_cast<std::uint8_t>(std::lround(g / a * 255));
      out[2] = static_cast<std::uint8_t>(std::lround(b / a * 255));
      out[3] = static_cast<std::uint8_t>(std::lround(a / (kSamples * kSamples) * 255));
    }
  }
  return pixels;
}

}  // namespace qel::window
