/*
 * Strokes groups of three concentric rings, outermost first, each as a faint full-circle track
 * with a gradient arc on top for progress. The view stores the groups, and on each redraw passes
 * them in order to the drawing function, which can also be called alone with a cairo context. Bad
 * numbers are filtered before they reach cairo, so a group or ring that can't be drawn is skipped
 * and the rest still appear.
 */
#include "platform/healthui/SMActivityRingsView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::healthui {

namespace {

// NaN, infinities and negatives become 0, while values above 1 pass through: 1.7 stays 1.7, so
// callers set their own upper limit.
double sound(double fraction) { return std::isfinite(fraction) && fraction > 0 ? fraction : 0; }

void source(cairo_t* cr, const ui::UIColor& c, double alpha) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

}  // namespace

const SMRingColors& SMRingColorsForRing(int ring) {
  static const SMRingColors colors[3] = {
      {ui::UIColor::colorWithRGBA(0.89, 0.05, 0.29), ui::UIColor::colorWithRGBA(1.0, 0.30, 0.55)},
      {ui::UIColor::colorWithRGBA(0.45, 0.88, 0.0), ui::UIColor::colorWithRGBA(0.72, 1.0, 0.22)},
      {ui::UIColor::colorWithRGBA(0.0, 0.78, 0.92), ui::UIColor::colorWithRGBA(0.28, 1.0, 0.86)},
  };
  // An index outside 0 to 2 gets the nearest ring's colours instead of reading past the array.
  return colors[std::clamp(ring, 0, 2)];
}

void SMDrawRingGroup(cairo_t* cr, const SMRingGroup& g) {
  // Written as negated comparisons so that NaN is rejected too; a plain `<= 0` test would let it
  // through.
  if (!(g.diameter > 0) || !(g.thickness > 0) || !(g.opacity > 0)) return;
  cairo_save(cr);
  cairo_set_line_width(cr, g.thickness);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  constexpr double kTop = -M_PI / 2;
  for (int ring = 0; ring < 3; ++ring) {
    // A stroke is centred on its path, so half the thickness is taken off to keep the outer edge
    // within the diameter. The defaults 40, 4 and 1.5 give radii 18, 12.5 and 7.
    const double radius = g.diameter / 2 - g.thickness / 2 - ring * (g.thickness + g.interspacing);
    if (radius <= 0) break;
    const SMRingColors& colors = SMRingColorsForRing(ring);
    const double ringOpacity = std::clamp(sound(g.ringOpacity[static_cast<std::size_t>(ring)]), 0.0, 1.0);
    const double opacity = g.opacity * ringOpacity;
    if (!(opacity > 0)) continue;
    // cairo_arc joins any current point to its start with a line, so the path is cleared first.
    cairo_new_path(cr);
    cairo_arc(cr, g.centre.x, g.centre.y, radius, 0, 2 * M_PI);
    source(cr, colors.start, opacity * (g.empty ? 0.12 : 0.25));
    cairo_stroke(cr);
    const double fraction = g.empty ? 0 : sound(g.fractions[static_cast<std::size_t>(ring)]);
    if (fraction <= 0) continue;
    cairo_pattern_t* gradient =
        cairo_pattern_create_linear(g.centre.x - radius, g.centre.y - radius, g.centre.x + radius, g.centre.y + radius);
    cairo_pattern_add_color_stop_rgba(gradient, 0, colors.start.red, colors.start.green, colors.start.blue, opacity);
    cairo_pattern_add_color_stop_rgba(gradient, 1, colors.end.red, colors.end.green, colors.end.blue, opacity);
    cairo_set_source(cr, gradient);
    cairo_new_path(cr);
    // Angles grow clockwise from the top here: fraction 0.25 ends at angle 0, the three o'clock
    // point.
    cairo_arc(cr, g.centre.x, g.centre.y, radius, kTop, kTop + 2 * M_PI * std::min(fraction, 1.0));
    cairo_stroke(cr);
    if (fraction > 1) {
      // Past the goal the ring goes round again: its end drawn over the start, capped.
      const double over = std::min(fraction - 1, 1.0);
      cairo_new_path(cr);
      // Only the last 0.3 radians of the second lap are stroked. Fraction 1.25 puts the tip at
      // three o'clock; 2 or more leaves it at the top.
      cairo_arc(cr, g.centre.x, g.centre.y, radius, kTop + 2 * M_PI * over - 0.3, kTop + 2 * M_PI * over);
      source(cr, colors.end, opacity);
      cairo_stroke(cr);
    }
    // Drops this function's reference; the context holds its own for as long as the gradient is
    // its source.
    cairo_pattern_destroy(gradient);
  }
  cairo_restore(cr);
}

void SMActivityRingsView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  UIView::drawRect(ctx, rect);
  for (const SMRingGroup& g : groups_) SMDrawRingGroup(ctx.cairo(), g);
}

}  // namespace platform::healthui
