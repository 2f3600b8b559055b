/*
 * Draws the series placed by their own x and y values straight onto a cairo context. Each `draw`
 * overload maps its data to pixels through the scales in the series, builds a cairo path and
 * paints it; cairo_fill and cairo_stroke empty the path, so the next shape starts afresh. Colour
 * and line width stay on the context, so they are set before each use, while `stroke` puts dashes
 * and caps back.
 */
#include "platform/charts/Marks.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::charts::detail {

namespace ui = platform::ui;

namespace {

void stroke(cairo_t* cr, const Stroke& s) {
  ui::setSourceColor(cr, s.color);
  cairo_set_line_width(cr, s.width);
  if (!s.dashes.empty()) cairo_set_dash(cr, s.dashes.data(), static_cast<int>(s.dashes.size()), 0);
  if (s.cap == LineCap::Round) cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_stroke(cr);
  // The dash and cap are set above only when asked for, so without this reset a later solid stroke
  // would inherit them.
  cairo_set_dash(cr, nullptr, 0, 0);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

void dot(cairo_t* cr, double x, double y, double radius, const ui::UIColor& color) {
  ui::setSourceColor(cr, color);
  cairo_arc(cr, x, y, radius, 0, 2 * M_PI);
  cairo_fill(cr);
}

}  // namespace

void draw(cairo_t* cr, const PolylineSeries& s) {
  if (s.points.empty()) return;
  const XY& first = s.points.front();
  const XY& last = s.points.back();
  // Laid twice, as the upper edge of the area and then as the line itself, because cairo_fill
  // consumes the path.
  auto path = [&] {
    cairo_move_to(cr, s.x.position(first.x), s.y.position(first.y));
    for (std::size_t i = 1; i < s.points.size(); ++i)
      cairo_line_to(cr, s.x.position(s.points[i].x), s.y.position(s.points[i].y));
    if (s.runOnTo) cairo_line_to(cr, *s.runOnTo, s.y.position(last.y));
  };
  if (s.area) {
    const auto& a = *s.area;
    path();
    cairo_line_to(cr, s.runOnTo ? *s.runOnTo : s.x.position(last.x), a.bottom);
    cairo_line_to(cr, s.x.position(first.x), a.bottom);
    cairo_close_path(cr);
    cairo_pattern_t* fill = cairo_pattern_create_linear(0, a.top, 0, a.bottom);
    cairo_pattern_add_color_stop_rgba(fill, 0, a.color.red, a.color.green, a.color.blue, a.topAlpha);
    cairo_pattern_add_color_stop_rgba(fill, 1, a.color.red, a.color.green, a.color.blue, a.bottomAlpha);
    cairo_set_source(cr, fill);
    cairo_fill(cr);
    cairo_pattern_destroy(fill);
  }
  path();
  stroke(cr, s.stroke);
}

void draw(cairo_t* cr, const DotSeries& s) {
  if (!(s.radius > 0)) return;
  for (const XY& p : s.points) {
    const double x = s.x.position(p.x), y = s.y.position(p.y);
    dot(cr, x, y, s.radius, s.color);
    if (s.hole) dot(cr, x, y, s.radius * s.hole->radiusFraction, s.hole->color);
  }
}

void draw(cairo_t* cr, const SegmentSeries& s) {
  if (s.segments.empty()) return;
  for (const auto& g : s.segments) {
    cairo_move_to(cr, s.x.position(g.from.x), s.y.position(g.from.y));
    cairo_line_to(cr, s.x.position(g.to.x), s.y.position(g.to.y));
  }
  stroke(cr, s.stroke);
}

void draw(cairo_t* cr, const CapsuleSeries& s) {
  for (const auto& c : s.capsules) {
    const double x = s.x.position(c.x);
    const double w = std::clamp((s.x.position(c.end) - s.x.position(c.start)) * s.widthFraction, s.minWidth, s.maxWidth);
    const double top = s.y.position(c.high), bottom = s.y.position(c.low);
    // Half a width is added beyond each value so that the round ends are centred on `high` and
    // `low`: with w 8, top 30 and bottom 70 the capsule runs from 26 to 74. Where the two values
    // are equal it is a circle of diameter w.
    ui::roundedRectPath(cr, {{x - w / 2, top - w / 2}, {w, std::max(w, bottom - top + w)}}, w / 2);
    ui::setSourceColor(cr, s.color);
    cairo_fill(cr);
  }
}

void draw(cairo_t* cr, const IntervalBarSeries& s) {
  const double slots = static_cast<double>(std::max<std::size_t>(1, s.slots));
  const double bottom = s.y.position(s.base);
  for (const auto& b : s.bars) {
    const double x0 = s.x.position(b.start), x1 = s.x.position(b.end);
    const double full = std::max(s.minGroupWidth, (x1 - x0) * s.fraction);
    const double w = full / slots;
    // Centres the group in its interval, then steps to this series' slot. For an interval from
    // pixel 0 to 20, a fraction of 0.7 and two slots, full is 14, w is 7 and slot 1 starts at 3 +
    // 7 = 10.
    const double left = x0 + (x1 - x0 - full) / 2 + w * static_cast<double>(s.slot);
    const double top = s.y.position(b.value);
    if (b.emphasised && s.emphasis) {
      const double wide = std::max(w - s.gap, s.emphasis->minWidth);
      ui::setSourceColor(cr, s.emphasis->color);
      cairo_rectangle(cr, left + (w - s.gap - wide) / 2, std::min(top, bottom), wide, std::fabs(bottom - top));
    } else {
      ui::setSourceColor(cr, b.color.value_or(s.color));
      cairo_rectangle(cr, left, std::min(top, bottom), std::max(s.minWidth, w - s.gap), std::fabs(bottom - top));
    }
    cairo_fill(cr);
  }
}

void draw(cairo_t* cr, const SpanSeries& s) {
  if (s.spans.empty()) return;
  ui::setSourceColor(cr, s.color);
  for (const auto& span : s.spans) {
    const double x0 = s.x.position(span.start), x1 = s.x.position(span.end);
    cairo_rectangle(cr, x0, span.top, std::max(s.minLength, x1 - x0), span.height);
    if (!s.fillAtOnce) cairo_fill(cr);
  }
  if (s.fillAtOnce) cairo_fill(cr);
}

void draw(cairo_t* cr, const Panel& p) {
  ui::setSourceColor(cr, p.fill);
  cairo_rectangle(cr, p.rect.origin.x, p.rect.origin.y, p.rect.size.width, p.rect.size.height);
  // Keeps the rectangle as the current path, so the border is stroked along the very edge just
  // filled, half its width to each side.
  cairo_fill_preserve(cr);
  ui::setSourceColor(cr, p.border);
  cairo_set_line_width(cr, p.borderWidth);
  cairo_stroke(cr);
}

}  // namespace platform::charts::detail
