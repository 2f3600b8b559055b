/*
 * Builds rectangles and transforms from edges and corners, rounds to pixels, and turns geometry
 * into text and back. Unions, intersections and mapped rectangles are computed from min and max
 * edges, so a negative size in the input does not upset them.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cstdio>

namespace platform::ui {

namespace {
std::string number(double v) {
  char buf[32];
  // Six significant digits: 1234567 prints as 1.23457e+06, so a rectangle read back from text can
  // differ slightly.
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}
}  // namespace

CGRect CGRect::unionWith(const CGRect& r) const {
  if (isEmpty()) return r;
  if (r.isEmpty()) return *this;
  double x0 = std::min(minX(), r.minX()), y0 = std::min(minY(), r.minY());
  double x1 = std::max(maxX(), r.maxX()), y1 = std::max(maxY(), r.maxY());
  return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRect::intersection(const CGRect& r) const {
  double x0 = std::max(minX(), r.minX()), y0 = std::max(minY(), r.minY());
  double x1 = std::min(maxX(), r.maxX()), y1 = std::min(maxY(), r.maxY());
  if (x1 <= x0 || y1 <= y0) return {};
  return {x0, y0, x1 - x0, y1 - y0};
}

CGAffineTransform CGAffineTransform::inverted() const {
  double det = a * d - b * c;
  // A transform that flattens the plane, such as a scale by 0, has no inverse and comes back
  // unchanged.
  if (det == 0) return *this;
  return {d / det, -b / det, -c / det, a / det, (c * ty - d * tx) / det, (b * tx - a * ty) / det};
}

CGRect CGAffineTransform::apply(const CGRect& r) const {
  // Rotation can put any corner at an extreme: a quarter turn takes {0, 0, 10, 20} to {-20, 0, 20,
  // 10}.
  CGPoint p[4] = {apply(CGPoint{r.minX(), r.minY()}), apply(CGPoint{r.maxX(), r.minY()}),
                  apply(CGPoint{r.minX(), r.maxY()}), apply(CGPoint{r.maxX(), r.maxY()})};
  double x0 = p[0].x, x1 = p[0].x, y0 = p[0].y, y1 = p[0].y;
  for (auto& q : p) {
    x0 = std::min(x0, q.x), x1 = std::max(x1, q.x), y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
  }
  return {x0, y0, x1 - x0, y1 - y0};
}

CGRect CGRectIntegralAtScale(const CGRect& r, double scale) {
  if (scale <= 0) scale = 1;
  // The 1e-9 absorbs floating-point noise: 3.0000000000000004 at the far edge stays 3 instead of
  // growing to 4.
  double x0 = std::floor(r.minX() * scale + 1e-9) / scale, y0 = std::floor(r.minY() * scale + 1e-9) / scale;
  double x1 = std::ceil(r.maxX() * scale - 1e-9) / scale, y1 = std::ceil(r.maxY() * scale - 1e-9) / scale;
  return {x0, y0, x1 - x0, y1 - y0};
}

double roundToPixel(double v, double scale) {
  if (scale <= 0) scale = 1;
  return std::round(v * scale) / scale;
}

std::string NSStringFromCGPoint(const CGPoint& p) { return "{" + number(p.x) + ", " + number(p.y) + "}"; }
std::string NSStringFromCGSize(const CGSize& s) { return "{" + number(s.width) + ", " + number(s.height) + "}"; }
std::string NSStringFromCGRect(const CGRect& r) {
  return "{" + NSStringFromCGPoint(r.origin) + ", " + NSStringFromCGSize(r.size) + "}";
}

CGRect CGRectFromString(const std::string& s) {
  double x, y, w, h;
  if (std::sscanf(s.c_str(), "{{%lf, %lf}, {%lf, %lf}}", &x, &y, &w, &h) == 4) return {x, y, w, h};
  return {};
}

}  // namespace platform::ui
