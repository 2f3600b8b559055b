/*
 * Draws a chart's elements, and lists of marks already in pixels, through the Canvas interface.
 * `render` for a chart visits the elements in order inside one saved state; the `draw` overload
 * for each type maps values to pixels by its scales, builds a path and paints it. The cairo and
 * CGContext forms end in that same function. The nested `canvas` namespace works likewise for
 * marks, where groups and masks call its `render` again. Elements share one canvas state, so each
 * stroke sets its own width, and dashes and caps are put back after use.
 */
#include "platform/charts/Renderer.h"
#include "platform/charts/CanvasMarks.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::charts {

namespace ui = platform::ui;

namespace {

bool present(const std::optional<double>& v) { return v && std::isfinite(*v); }

// The same rectangle running right and down, as the fill of a single shape sees it.
ui::CGRect normalised(const ui::CGRect& r) { return {r.minX(), r.minY(), r.width(), r.height()}; }

void fillRect(Canvas& c, const ui::CGRect& r, const ui::UIColor& color) {
  c.addRect(normalised(r));
  c.fillPath(color);
}

void drawLabel(Canvas& c, const ui::TextLayoutParams& style, const std::string& text, ui::CGPoint origin) {
  ui::TextLayoutParams p = style;
  p.text = ui::NSAttributedString(text);
  c.drawTextLayout(p, origin);
}

// A series' stroke, which leaves neither its dashes nor its ends behind.
void stroke(Canvas& c, const Stroke& s) {
  c.setLineWidth(s.width);
  if (!s.dashes.empty()) c.setDash(s.dashes, 0);
  if (s.cap == LineCap::Round) c.setLineCap(LineCap::Round);
  c.strokePath(s.color);
  // Grid lines, LineSeries and Panel set a width but no dash or cap of their own, so they rely on
  // this reset to come out solid with butt ends.
  c.setDash({}, 0);
  c.setLineCap(LineCap::Butt);
}

void dot(Canvas& c, double x, double y, double radius, const ui::UIColor& color) {
  c.addArc({x, y}, radius, 0, 2 * M_PI);
  c.fillPath(color);
}

void draw(Canvas& c, const Rule& rule) { fillRect(c, rule.rect, rule.color); }

// The place on the label line, less the anchor's share of the size, then the axis's offset,
// then the tick's shift: in that order, so that a face placing its own label views from
// these parts gets the very pixels it had.
ui::CGPoint anchoredOrigin(const Axis& axis, const AxisTick& tick, const ui::CGSize& size) {
  // On a horizontal axis with a tick at 100, an anchor x of 0.5 and a label 30 wide, x is 85
  // before offset and shift, which centres the label on the tick; an anchor of 0 puts its left
  // edge there, 1 its right. On a vertical axis the tick gives y and the label line x.
  const ui::CGPoint& a = tick.labelAnchor;
  return axis.orientation == AxisOrientation::Horizontal
             ? ui::CGPoint{tick.position - a.x * size.width + axis.labelOffset.x + tick.labelShift.x,
                           axis.labelLine - a.y * size.height + axis.labelOffset.y + tick.labelShift.y}
             : ui::CGPoint{axis.labelLine - a.x * size.width + axis.labelOffset.x + tick.labelShift.x,
                           tick.position - a.y * size.height + axis.labelOffset.y + tick.labelShift.y};
}

void draw(Canvas& c, const Axis& axis) {
  const bool horizontal = axis.orientation == AxisOrientation::Horizontal;
  if (axis.line) draw(c, *axis.line);
  const GridLines* grid = axis.grid ? &*axis.grid : nullptr;
  // Stroked grid lines share one path and one stroke, ahead of the labels. Filled ones are drawn
  // in the loop below, each just before its own label, so a later line can lie over an earlier
  // label.
  if (grid && grid->drawing == GridDrawing::Stroked && !axis.ticks.empty()) {
    for (const AxisTick& tick : axis.ticks) {
      if (horizontal) {
        c.moveTo({tick.position, grid->from});
        c.lineTo({tick.position, grid->to});
      } else {
        c.moveTo({grid->from, tick.position});
        c.lineTo({grid->to, tick.position});
      }
    }
    c.setLineWidth(grid->thickness);
    c.strokePath(grid->color);
  }
  for (const AxisTick& tick : axis.ticks) {
    if (grid && grid->drawing == GridDrawing::Filled) fillRect(c, gridLineRect(axis, tick), grid->color);
    if (tick.label.empty()) continue;
    ui::CGSize size = tick.labelSize;
    const bool anchored = tick.labelAnchor.x != 0 || tick.labelAnchor.y != 0;
    // The size matters only when the anchor takes a share of it, so labels with a zero anchor are
    // not measured. A size given on the tick, even in one dimension, is used as it is.
    if (anchored && size.width == 0 && size.height == 0) {
      ui::TextLayoutParams p = axis.labelStyle;
      p.text = ui::NSAttributedString(tick.label);
      size = ui::measureText(p).size;
    }
    drawLabel(c, axis.labelStyle, tick.label, anchoredOrigin(axis, tick, size));
  }
}

void draw(Canvas& c, const LineSeries& s) {
  // The runs between gaps, as points.
  std::vector<std::vector<ui::CGPoint>> runs(1);
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    if (!present(s.values[i])) {
      // An empty last run is reused, so leading or repeated gaps do not pile up empty runs. The
      // values 1, gap, gap, 4 give two runs of one point each, at indexes 0 and 3: a gap still
      // takes up its place on x.
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().push_back({s.x.position(static_cast<double>(i)), s.y.position(*s.values[i])});
  }
  // A trailing gap, or having no values to show, leaves an empty run at the end. With it gone,
  // each run has the front() and back() read below.
  if (runs.back().empty()) runs.pop_back();
  if (runs.empty()) return;
  for (const auto& run : runs) {
    c.moveTo(run.front());
    for (std::size_t i = 1; i < run.size(); ++i) c.lineTo(run[i]);
  }
  c.setLineWidth(s.width);
  c.strokePath(s.color);
  if (!s.area) return;
  for (const auto& run : runs) {
    // Each run is closed down to the baseline on its own, so gaps stay open in the area too. The
    // fill comes after the stroke and lies over the part of the line it meets.
    c.moveTo(run.front());
    for (std::size_t i = 1; i < run.size(); ++i) c.lineTo(run[i]);
    c.lineTo({run.back().x, s.area->baseline});
    c.lineTo({run.front().x, s.area->baseline});
    c.closePath();
  }
  c.fillPath(s.area->color);
}

// `inset` and `width` are fractions of the slot, `minWidth` a length. In a slot of 20 an inset of
// 0.1 and a width of 0.8 give a rectangle 16 wide, 2 in from the band's start; one widened to
// `minWidth` keeps its left edge and grows to the right.
ui::CGRect placed(const BandScale& band, const BandPlacement& p, std::size_t i, double y, double height) {
  const double slot = band.slot();
  return {band.start(i) + slot * p.inset, y, std::max(p.minWidth, slot * p.width), height};
}

void draw(Canvas& c, const BarSeries& s) {
  const std::size_t n = std::min(s.values.size(), s.x.count());
  bool pathHasBars = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = s.values[i];
    double length = 0;
    // A gap, a zero or a negative value gets no bar, but its length of 0 still places its label,
    // at the origin line. With `fixedFraction` the positive values all get the same height: 0.25
    // of an extent of 80 is 20.
    if (present(v) && *v > 0) length = s.fixedFraction ? *s.fixedFraction * std::abs(s.y.extent()) : s.y.length(*v);
    const double top = s.y.origin() - length;
    if (length > 0) {
      const ui::CGRect r = placed(s.x, s.placement, i, top, length);
      if (s.fill == ShapeFill::EachShape) {
        fillRect(c, r, s.color);
      } else {
        c.addRect(normalised(r));
        pathHasBars = true;
      }
    }
    if (i < s.labels.size() && !s.labels[i].empty())
      drawLabel(c, s.labelStyle, s.labels[i], {s.x.start(i) + s.labelOffset.x, top + s.labelOffset.y});
  }
  // Bars that share a path are painted only here, after the loop, and so over the labels drawn in
  // it.
  if (pathHasBars) c.fillPath(s.color);
}

void draw(Canvas& c, const PointSeries& s) {
  const std::size_t n = std::min(s.values.size(), s.x.count());
  bool pathHasMarkers = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!present(s.values[i])) continue;
    const ui::CGRect r = placed(s.x, s.placement, i, s.y.position(*s.values[i]) - s.height / 2, s.height);
    if (s.fill == ShapeFill::EachShape) {
      fillRect(c, r, s.color);
    } else {
      c.addRect(normalised(r));
      pathHasMarkers = true;
    }
  }
  if (pathHasMarkers) c.fillPath(s.color);
}

void draw(Canvas& c, const PolylineSeries& s) {
  if (s.points.empty()) return;
  const XY& first = s.points.front();
  const XY& last = s.points.back();
  auto path = [&] {
    c.moveTo({s.x.position(first.x), s.y.position(first.y)});
    for (std::size_t i = 1; i < s.points.size(); ++i) c.lineTo({s.x.position(s.points[i].x), s.y.position(s.points[i].y)});
    if (s.runOnTo) c.lineTo({*s.runOnTo, s.y.position(last.y)});
  };
  if (s.area) {
    const auto& a = *s.area;
    path();
    // The area drops from where the line ends: the run-on's pixel if there is one, otherwise the
    // last point.
    c.lineTo({s.runOnTo ? *s.runOnTo : s.x.position(last.x), a.bottom});
    c.lineTo({s.x.position(first.x), a.bottom});
    c.closePath();
    c.fillPathWithGradient(
        Gradient({a.color.colorWithAlphaComponent(a.topAlpha), a.color.colorWithAlphaComponent(a.bottomAlpha)}, {0, 1}),
        {0, a.top}, {0, a.bottom});
  }
  path();
  stroke(c, s.stroke);
}

void draw(Canvas& c, const DotSeries& s) {
  if (!(s.radius > 0)) return;
  for (const XY& p : s.points) {
    const double x = s.x.position(p.x), y = s.y.position(p.y);
    dot(c, x, y, s.radius, s.color);
    if (s.hole) dot(c, x, y, s.radius * s.hole->radiusFraction, s.hole->color);
  }
}

void draw(Canvas& c, const SegmentSeries& s) {
  if (s.segments.empty()) return;
  for (const auto& g : s.segments) {
    c.moveTo({s.x.position(g.from.x), s.y.position(g.from.y)});
    c.lineTo({s.x.position(g.to.x), s.y.position(g.to.y)});
  }
  stroke(c, s.stroke);
}

void draw(Canvas& c, const CapsuleSeries& s) {
  for (const auto& capsule : s.capsules) {
    const double x = s.x.position(capsule.x);
    // An interval 20 pixels wide at a fraction of 0.5 gives 10, held to 8 by the default maximum.
    // std::clamp requires `minWidth` to be no greater than `maxWidth`.
    const double w = std::clamp((s.x.position(capsule.end) - s.x.position(capsule.start)) * s.widthFraction, s.minWidth,
                                s.maxWidth);
    const double top = s.y.position(capsule.high), bottom = s.y.position(capsule.low);
    c.addRoundedRect({{x - w / 2, top - w / 2}, {w, std::max(w, bottom - top + w)}}, w / 2);
    c.fillPath(s.color);
  }
}

void draw(Canvas& c, const IntervalBarSeries& s) {
  const double slots = static_cast<double>(std::max<std::size_t>(1, s.slots));
  const double bottom = s.y.position(s.base);
  for (const auto& b : s.bars) {
    const double x0 = s.x.position(b.start), x1 = s.x.position(b.end);
    const double full = std::max(s.minGroupWidth, (x1 - x0) * s.fraction);
    const double w = full / slots;
    const double left = x0 + (x1 - x0 - full) / 2 + w * static_cast<double>(s.slot);
    const double top = s.y.position(b.value);
    if (b.emphasised && s.emphasis) {
      // An emphasised bar shares its centre with the place it stands for. With left 10, w 7, gap
      // 0.5 and an emphasis width of 10, that place spans 10 to 16.5; the start moves by (6.5 -
      // 10) / 2 to 8.25, and both are centred on 13.25.
      const double wide = std::max(w - s.gap, s.emphasis->minWidth);
      c.addRect({{left + (w - s.gap - wide) / 2, std::min(top, bottom)}, {wide, std::fabs(bottom - top)}});
      c.fillPath(s.emphasis->color);
    } else {
      c.addRect({{left, std::min(top, bottom)}, {std::max(s.minWidth, w - s.gap), std::fabs(bottom - top)}});
      c.fillPath(b.color.value_or(s.color));
    }
  }
}

void draw(Canvas& c, const SpanSeries& s) {
  if (s.spans.empty()) return;
  for (const auto& span : s.spans) {
    const double x0 = s.x.position(span.start), x1 = s.x.position(span.end);
    c.addRect({{x0, span.top}, {std::max(s.minLength, x1 - x0), span.height}});
    if (!s.fillAtOnce) c.fillPath(s.color);
  }
  if (s.fillAtOnce) c.fillPath(s.color);
}

void draw(Canvas& c, const Panel& p) {
  // The border runs along the same rectangle the fill covered.
  c.addRect(p.rect);
  c.fillPath(p.fill);
  c.addRect(p.rect);
  c.setLineWidth(p.borderWidth);
  c.strokePath(p.border);
}

}  // namespace

// Takes the tick's `labelSize` as given, without the measuring done when an axis is drawn, so an
// anchored tick needs its size filled in for the two to agree.
ui::CGPoint labelOrigin(const Axis& axis, const AxisTick& tick) { return anchoredOrigin(axis, tick, tick.labelSize); }

ui::CGRect gridLineRect(const Axis& axis, const AxisTick& tick) {
  if (!axis.grid) return {};
  const GridLines& grid = *axis.grid;
  const double across = grid.to - grid.from;
  // For a tick at 100 and a thickness of 2, a centred line covers 99 to 101, any other 100 to 102.
  const double at = grid.centred ? tick.position - grid.thickness / 2 : tick.position;
  return axis.orientation == AxisOrientation::Horizontal ? ui::CGRect{at, grid.from, grid.thickness, across}
                                                         : ui::CGRect{grid.from, at, across, grid.thickness};
}

void render(Canvas& canvas, const Chart& chart) {
  canvas.saveGState();
  // A path left pending by the caller would otherwise join the first element's shapes.
  canvas.newPath();
  for (const ChartElement& element : chart.elements)
    std::visit([&canvas](const auto& e) { draw(canvas, e); }, element);
  canvas.restoreGState();
}

void render(cairo_t* cr, const Chart& chart) {
  CairoCanvas canvas(cr);
  render(canvas, chart);
}

void render(ui::CGContext& ctx, const Chart& chart) { render(ctx.cairo(), chart); }

// The canvas marks, drawn by the same renderer.
namespace canvas {

namespace {

void addPath(Canvas& c, const Path& path) {
  const auto& p = path.points;
  if (p.empty()) return;
  switch (path.curve) {
    case Curve::Polyline:
      c.moveTo(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) c.lineTo(p[k]);
      break;
    case Curve::Segments:
      for (std::size_t k = 1; k < p.size(); ++k) {
        c.moveTo(p[k - 1]);
        c.lineTo(p[k]);
      }
      break;
    case Curve::Pairs:
      for (std::size_t k = 0; k < p.size(); ++k) {
        if (k % 2 == 0) c.moveTo(p[k]);
        else c.lineTo(p[k]);
      }
      break;
    case Curve::Dots:
      for (const ui::CGPoint& at : p) {
        c.moveTo(at);
        c.lineTo(at);
      }
      break;
    case Curve::Steps:
      c.moveTo(p[0]);
      for (std::size_t k = 1; k < p.size(); ++k) {
        c.lineTo({p[k].x, p[k - 1].y});
        c.lineTo(p[k]);
      }
      break;
    case Curve::Smoothed: {
      const double f = path.smoothing;
      c.moveTo(p[0]);
      for (std::size_t k = 1; k + 1 < p.size(); ++k) {
        c.lineTo({p[k].x - (p[k].x - p[k - 1].x) * f, p[k].y - (p[k].y - p[k - 1].y) * f});
        c.quadCurveTo(p[k], {p[k].x + (p[k + 1].x - p[k].x) * f, p[k].y + (p[k + 1].y - p[k].y) * f});
      }
      if (p.size() >= 2) c.lineTo(p.back());
      break;
    }
  }
  // A baseline takes precedence over `closed`. closePath returns to the latest moveTo, which is
  // the first point for Polyline, Steps and Smoothed, but the start of the last piece for the
  // curves made of separate pieces.
  if (path.baseline) {
    c.lineTo({p.back().x, *path.baseline});
    c.lineTo({p.front().x, *path.baseline});
    c.closePath();
  } else if (path.closed) {
    c.closePath();
  }
}

void addShapes(Canvas& c, const std::vector<Shape>& shapes) {
  for (const Shape& shape : shapes) {
    if (const auto* rect = std::get_if<ui::CGRect>(&shape)) c.addRect(*rect);
    else if (const auto* ellipse = std::get_if<Ellipse>(&shape)) c.addEllipseInRect(ellipse->bounds);
    else addPath(c, std::get<Path>(shape));
  }
}

// False where the clip leaves nothing to draw.
bool apply(Canvas& c, const Clip& clip) {
  if (!clip.outside && clip.shapes.empty()) return false;
  addShapes(c, clip.shapes);
  if (clip.outside) c.addInfiniteRect();
  c.clip(clip.outside);
  return true;
}

// Unlike the series' stroke above, this puts nothing back, and a cap, join or dash that is not
// given leaves the one in force.
void draw(Canvas& c, const Stroke& s) {
  addShapes(c, s.shapes);
  c.setLineWidth(s.width);
  if (s.cap) c.setLineCap(*s.cap);
  if (s.roundJoin) c.setLineJoinRound();
  if (s.dash) c.setDash(s.dash->pattern, s.dash->phase);
  if (const auto* color = std::get_if<ui::UIColor>(&s.paint)) {
    c.strokePath(*color);
  } else {
    const auto& g = std::get<GradientPaint>(s.paint);
    c.setAlpha(g.alpha);
    c.strokePathWithGradient(g.gradient, g.from, g.to);
  }
}

void draw(Canvas& c, const Fill& f) {
  addShapes(c, f.shapes);
  c.fillPath(f.color);
}

void draw(Canvas& c, const GradientFill& g) { c.drawLinearGradient(g.gradient, g.from, g.to); }

void draw(Canvas& c, const Stamps& s) {
  for (const Stamps::Stamp& stamp : s.stamps) {
    if (!stamp.image) continue;
    const ui::CGSize m = stamp.image->size();
    if (s.isolated) c.saveGState();
    c.drawImage(*stamp.image, {{stamp.centre.x - m.width / 2, stamp.centre.y - m.height / 2}, m}, false);
    if (s.isolated) c.restoreGState();
  }
}

void draw(Canvas& c, const Text& t) { c.drawText(t.text, t.font, t.color, t.origin); }

void draw(Canvas& c, const Group& g) {
  c.saveGState();
  bool shows = true;
  // The first clip that leaves nothing to draw ends the loop and skips the marks, but the restore
  // still runs to balance the save.
  for (const Clip& clip : g.clips)
    if (!(shows = apply(c, clip))) break;
  if (shows) render(c, g.marks);
  c.restoreGState();
}

void draw(Canvas& c, const Masked& m) {
  CairoCanvas mask(m.size, c.scale());
  render(mask, m.mask);
  c.beginMask();
  render(c, m.content);
  c.endMask(*mask.image());
}

}  // namespace

void render(Canvas& canvas, const Marks& marks) {
  for (const Mark& mark : marks)
    std::visit([&canvas](const auto& m) { draw(canvas, m); }, static_cast<const Mark::variant&>(mark));
}

}  // namespace canvas

}  // namespace platform::charts
