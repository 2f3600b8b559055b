#include "platform/charts/Renderer.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

namespace platform::charts {

namespace ui = platform::ui;

namespace {

using detail::draw;

bool present(const std::optional<double>& v) { return v && std::isfinite(*v); }

void fillRect(cairo_t* cr, const ui::CGRect& r, const ui::UIColor& color) {
  ui::setSourceColor(cr, color);
  cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
  cairo_fill(cr);
}

void drawLabel(cairo_t* cr, const ui::TextLayoutParams& style, const std::string& text, ui::CGPoint origin) {
  ui::TextLayoutParams p = style;
  p.text = ui::NSAttributedString(text);
  ui::drawText(cr, p, origin);
}

void draw(cairo_t* cr, const Rule& rule) { fillRect(cr, rule.rect, rule.color); }

void draw(cairo_t* cr, const Axis& axis) {
  const bool horizontal = axis.orientation == AxisOrientation::Horizontal;
  if (axis.line) draw(cr, *axis.line);
  const GridLines* grid = axis.grid ? &*axis.grid : nullptr;
  if (grid && grid->drawing == GridDrawing::Stroked && !axis.ticks.empty()) {
    ui::setSourceColor(cr, grid->color);
    cairo_set_line_width(cr, grid->thickness);
    for (const AxisTick& tick : axis.ticks) {
      if (horizontal) {
        cairo_move_to(cr, tick.position, grid->from);
        cairo_line_to(cr, tick.position, grid->to);
      } else {
        cairo_move_to(cr, grid->from, tick.position);
        cairo_line_to(cr, grid->to, tick.position);
      }
    }
    cairo_stroke(cr);
  }
  for (const AxisTick& tick : axis.ticks) {
    if (grid && grid->drawing == GridDrawing::Filled) {
      const double across = grid->to - grid->from;
      const double at = grid->centred ? tick.position - grid->thickness / 2 : tick.position;
      fillRect(cr,
               horizontal ? ui::CGRect{at, grid->from, grid->thickness, across}
                          : ui::CGRect{grid->from, at, across, grid->thickness},
               grid->color);
    }
    if (tick.label.empty()) continue;
    const ui::CGPoint at = horizontal ? ui::CGPoint{tick.position + axis.labelOffset.x + tick.labelShift.x,
                                                    axis.labelLine + axis.labelOffset.y + tick.labelShift.y}
                                      : ui::CGPoint{axis.labelLine + axis.labelOffset.x + tick.labelShift.x,
                                                    tick.position + axis.labelOffset.y + tick.labelShift.y};
    drawLabel(cr, axis.labelStyle, tick.label, at);
  }
}

void draw(cairo_t* cr, const LineSeries& s) {
  // The runs between gaps, as points.
  std::vector<std::vector<ui::CGPoint>> runs(1);
  for (std::size_t i = 0; i < s.values.size(); ++i) {
    if (!present(s.values[i])) {
      if (!runs.back().empty()) runs.emplace_back();
      continue;
    }
    runs.back().push_back({s.x.position(static_cast<double>(i)), s.y.position(*s.values[i])});
  }
  if (runs.back().empty()) runs.pop_back();
  if (runs.empty()) return;
  for (const auto& run : runs) {
    cairo_move_to(cr, run.front().x, run.front().y);
    for (std::size_t i = 1; i < run.size(); ++i) cairo_line_to(cr, run[i].x, run[i].y);
  }
  ui::setSourceColor(cr, s.color);
  cairo_set_line_width(cr, s.width);
  cairo_stroke(cr);
  if (!s.area) return;
  for (const auto& run : runs) {
    cairo_move_to(cr, run.front().x, run.front().y);
    for (std::size_t i = 1; i < run.size(); ++i) cairo_line_to(cr, run[i].x, run[i].y);
    cairo_line_to(cr, run.back().x, s.area->baseline);
    cairo_line_to(cr, run.front().x, s.area->baseline);
    cairo_close_path(cr);
  }
  ui::setSourceColor(cr, s.area->color);
  cairo_fill(cr);
}

ui::CGRect placed(const BandScale& band, const BandPlacement& p, std::size_t i, double y, double height) {
  const double slot = band.slot();
  return {band.start(i) + slot * p.inset, y, std::max(p.minWidth, slot * p.width), height};
}

void draw(cairo_t* cr, const BarSeries& s) {
  const std::size_t n = std::min(s.values.size(), s.x.count());
  if (s.fill == ShapeFill::OnePath) ui::setSourceColor(cr, s.color);
  bool pathHasBars = false;
  for (std::size_t i = 0; i < n; ++i) {
    const auto& v = s.values[i];
    double length = 0;
    if (present(v) && *v > 0) length = s.fixedFraction ? *s.fixedFraction * std::abs(s.y.extent()) : s.y.length(*v);
    const double top = s.y.origin() - length;
    if (length > 0) {
      const ui::CGRect r = placed(s.x, s.placement, i, top, length);
      if (s.fill == ShapeFill::EachShape) {
        fillRect(cr, r, s.color);
      } else {
        cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
        pathHasBars = true;
      }
    }
    if (i < s.labels.size() && !s.labels[i].empty())
      drawLabel(cr, s.labelStyle, s.labels[i], {s.x.start(i) + s.labelOffset.x, top + s.labelOffset.y});
  }
  if (pathHasBars) cairo_fill(cr);
}

void draw(cairo_t* cr, const PointSeries& s) {
  const std::size_t n = std::min(s.values.size(), s.x.count());
  if (s.fill == ShapeFill::OnePath) ui::setSourceColor(cr, s.color);
  bool pathHasMarkers = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (!present(s.values[i])) continue;
    const ui::CGRect r = placed(s.x, s.placement, i, s.y.position(*s.values[i]) - s.height / 2, s.height);
    if (s.fill == ShapeFill::EachShape) {
      fillRect(cr, r, s.color);
    } else {
      cairo_rectangle(cr, r.minX(), r.minY(), r.width(), r.height());
      pathHasMarkers = true;
    }
  }
  if (pathHasMarkers) cairo_fill(cr);
}

}  // namespace

void render(cairo_t* cr, const Chart& chart) {
  cairo_save(cr);
  cairo_new_path(cr);
  for (const ChartElement& element : chart.elements) std::visit([cr](const auto& e) { draw(cr, e); }, element);
  cairo_restore(cr);
}

void render(ui::CGContext& ctx, const Chart& chart) { render(ctx.cairo(), chart); }

}  // namespace platform::charts
