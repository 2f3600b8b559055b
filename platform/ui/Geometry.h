// Points, sizes, rectangles, insets and affine transforms of the view tree, in points
// (double precision). Pixel rounding helpers take the screen's scale.
#pragma once

#include <cmath>
#include <string>

namespace platform::ui {

struct CGPoint {
  double x = 0, y = 0;
  bool operator==(const CGPoint&) const = default;
};

struct CGSize {
  double width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CGRect {
  CGPoint origin;
  CGSize size;

  constexpr CGRect() = default;
  constexpr CGRect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}
  constexpr CGRect(CGPoint o, CGSize s) : origin(o), size(s) {}

  double minX() const { return std::fmin(origin.x, origin.x + size.width); }
  double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
  double minY() const { return std::fmin(origin.y, origin.y + size.height); }
  double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
  double midX() const { return origin.x + size.width / 2; }
  double midY() const { return origin.y + size.height / 2; }
  double width() const { return std::fabs(size.width); }
  double height() const { return std::fabs(size.height); }
  bool isEmpty() const { return size.width == 0 || size.height == 0; }
  bool contains(CGPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }
  bool intersects(const CGRect& r) const {
    return !isEmpty() && !r.isEmpty() && minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() && r.minY() < maxY();
  }
  CGRect offsetBy(double dx, double dy) const { return {origin.x + dx, origin.y + dy, size.width, size.height}; }
  CGRect insetBy(double dx, double dy) const {
    return {origin.x + dx, origin.y + dy, size.width - 2 * dx, size.height - 2 * dy};
  }
  CGRect unionWith(const CGRect& r) const;
  CGRect intersection(const CGRect& r) const;
  bool operator==(const CGRect&) const = default;
};

inline constexpr CGRect CGRectZero{};

struct UIEdgeInsets {
  double top = 0, left = 0, bottom = 0, right = 0;
  bool operator==(const UIEdgeInsets&) const = default;
};

inline CGRect UIEdgeInsetsInsetRect(const CGRect& r, const UIEdgeInsets& i) {
  return {r.origin.x + i.left, r.origin.y + i.top, r.size.width - i.left - i.right, r.size.height - i.top - i.bottom};
}

struct CGAffineTransform {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static CGAffineTransform identity() { return {}; }
  static CGAffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static CGAffineTransform makeTranslation(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static CGAffineTransform makeRotation(double angle) {
    return {std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
  }
  bool isIdentity() const { return *this == CGAffineTransform{}; }
  // this, then t.
  CGAffineTransform concat(const CGAffineTransform& t) const {
    return {a * t.a + b * t.c, a * t.b + b * t.d, c * t.a + d * t.c, c * t.b + d * t.d, tx * t.a + ty * t.c + t.tx,
            tx * t.b + ty * t.d + t.ty};
  }
  CGAffineTransform inverted() const;
  CGPoint apply(CGPoint p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  CGRect apply(const CGRect& r) const;
  bool operator==(const CGAffineTransform&) const = default;
};

// Rounds the rectangle outward to whole pixels at `scale` (origin down, far edge up).
CGRect CGRectIntegralAtScale(const CGRect& r, double scale);
// Rounds a value to the nearest whole pixel at `scale`.
double roundToPixel(double v, double scale);
// Rounding in single precision, halves away from zero, as the float code paths do.
inline float roundf32(float v) { return std::round(v); }
inline float floorf32(float v) { return std::floor(v); }

// "{{x, y}, {w, h}}", "{w, h}", "{x, y}".
std::string NSStringFromCGRect(const CGRect& r);
std::string NSStringFromCGSize(const CGSize& s);
std::string NSStringFromCGPoint(const CGPoint& p);
// Zero rect when the text has another shape.
CGRect CGRectFromString(const std::string& s);

}  // namespace platform::ui
