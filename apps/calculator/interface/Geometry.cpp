/*
 * Snaps lengths, sizes, points and rectangles to whole device pixels, and draws bitmaps and pills
 * with cairo. The snapping and the bitmaps take the scale from one cached reading of the main
 * screen, made at the first query and repeated only after a reset request. The reference height
 * and the bold-text answer come from the same reading, so a change of screen or setting goes
 * unnoticed until then.
 */
#include "apps/calculator/interface/Geometry.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "platform/ui/Application.h"
#include "platform/ui/Accessibility.h"
#include "platform/ui/DrawnImage.h"

namespace calculator {

namespace {

struct DeviceValues {
  double scale = 2;
  double referenceHeight = 667;
  bool boldText = false;
};

std::atomic<bool> gReset{false};

const DeviceValues& deviceValues() {
  static DeviceValues values;
  static std::once_flag once;
  static std::mutex mutex;
  auto read = [] {
    auto& screen = platform::ui::UIScreen::mainScreen();
    // The rounding helpers divide by the scale, so a reading of zero or less becomes 1.
    values.scale = screen.scale() > 0 ? screen.scale() : 1;
    // The longer side counts as the height, so a 667 x 375 landscape screen still gives 667.
    values.referenceHeight = std::max(screen.bounds().width(), screen.bounds().height());
    values.boldText = platform::ui::UIAccessibilityIsBoldTextEnabled();
  };
  std::call_once(once, read);
  // The exchange clears the flag as it tests it, so one reset request leads to one fresh reading.
  if (gReset.exchange(false)) {
    std::lock_guard lock(mutex);
    read();
  }
  return values;
}

}  // namespace

double UIScreenScale() { return deviceValues().scale; }
double referenceScreenHeight() { return deviceValues().referenceHeight; }
bool isCompactDevice() { return referenceScreenHeight() <= 568; }
bool isTallScreen() { return referenceScreenHeight() > 736; }
bool isBoldTextEnabled() { return deviceValues().boldText; }
void resetDeviceValuesForTesting() { gReset = true; }

// At scale 2, 10.3 becomes 20.6 pixels, then 21, then 10.5 points. Halves round away from zero.
double roundedToScreenScale(double v) { return std::round(v * UIScreenScale()) / UIScreenScale(); }
double ceilToScreenScale(double v) { return std::ceil(v * UIScreenScale()) / UIScreenScale(); }
double floorToScreenScale(double v) { return std::floor(v * UIScreenScale()) / UIScreenScale(); }
CGSize roundedToScreenScale(CGSize s) { return {roundedToScreenScale(s.width), roundedToScreenScale(s.height)}; }
CGSize ceilToScreenScale(CGSize s) { return {ceilToScreenScale(s.width), ceilToScreenScale(s.height)}; }
CGSize floorToScreenScale(CGSize s) { return {floorToScreenScale(s.width), floorToScreenScale(s.height)}; }
CGPoint roundedToScreenScale(CGPoint p) { return {roundedToScreenScale(p.x), roundedToScreenScale(p.y)}; }
CGPoint ceilToScreenScale(CGPoint p) { return {ceilToScreenScale(p.x), ceilToScreenScale(p.y)}; }
CGPoint floorToScreenScale(CGPoint p) { return {floorToScreenScale(p.x), floorToScreenScale(p.y)}; }

CGRect integralToScreenScale(const CGRect& r) {
  const double s = UIScreenScale();
  const double x = std::floor(r.minX() * s) / s, y = std::floor(r.minY() * s) / s;
  const double right = std::ceil(r.maxX() * s) / s, bottom = std::ceil(r.maxY() * s) / s;
  return {x, y, right - x, bottom - y};
}

CGRect rectUnion(const CGRect& a, const CGRect& b) {
  const double x = std::min(a.minX(), b.minX()), y = std::min(a.minY(), b.minY());
  return {x, y, std::max(a.maxX(), b.maxX()) - x, std::max(a.maxY(), b.maxY()) - y};
}
CGSize sizeUnion(CGSize a, CGSize b) { return {std::max(a.width, b.width), std::max(a.height, b.height)}; }
CGPoint sizeCenter(CGSize s) { return {s.width * 0.5, s.height * 0.5}; }

// Sizes of 10 x 20 and 20 x 10 fail all four comparisons, so a false sizeLess does not mean
// sizeGreaterEqual.
bool sizeLess(CGSize a, CGSize b) { return a.width < b.width && a.height < b.height; }
bool sizeLessEqual(CGSize a, CGSize b) { return a.width <= b.width && a.height <= b.height; }
bool sizeGreater(CGSize a, CGSize b) { return a.width > b.width && a.height > b.height; }
bool sizeGreaterEqual(CGSize a, CGSize b) { return a.width >= b.width && a.height >= b.height; }

std::shared_ptr<platform::ui::UIImage> drawInGraphicsContext(CGSize size, bool opaque,
                                                             const std::function<void(cairo_t*)>& draw) {
  const double s = UIScreenScale();
  // Part pixels round up (10.2 points at scale 2 need 21), and an empty size still gets one pixel.
  const int w = std::max(1, static_cast<int>(std::ceil(size.width * s)));
  const int h = std::max(1, static_cast<int>(std::ceil(size.height * s)));
  return platform::ui::drawnImage(
      w, h, s,
      [&](cairo_t* cr) {
        // Lets the callback draw in points while the bitmap is measured in pixels.
        cairo_scale(cr, s, s);
        if (draw) draw(cr);
      },
      opaque ? CAIRO_FORMAT_RGB24 : CAIRO_FORMAT_ARGB32);
}

void fillPill(cairo_t* cr, const CGRect& r, const platform::ui::UIColor& color) {
  // A 100 x 40 rectangle gets a radius of 20, so its short ends are half circles. Cairo joins the
  // four arcs with straight lines.
  const double radius = std::min(r.width() * 0.5, r.height() * 0.5);
  cairo_new_sub_path(cr);
  cairo_arc(cr, r.maxX() - radius, r.minY() + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, r.maxX() - radius, r.maxY() - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, r.minX() + radius, r.maxY() - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, r.minX() + radius, r.minY() + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, color.red, color.green, color.blue, color.alpha);
  cairo_fill(cr);
}

}  // namespace calculator
