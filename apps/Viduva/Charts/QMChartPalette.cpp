#include "apps/Viduva/Charts/QMChartPalette.h"

#include <cairo.h>

#include <algorithm>

namespace viduva {

UIColor QMBlendColors(const UIColor& base, const UIColor& over, QMBlendMode mode, double fillOpacity, double alpha) {
  QMCairoChartContext ctx({1, 1}, 1);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(base);
  ctx.setBlendMode(mode);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(over.colorWithAlphaComponent(over.alpha * fillOpacity * alpha));
  cairo_surface_t* s = cairo_get_target(ctx.cairo());
  cairo_surface_flush(s);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  const std::uint32_t v = px[0];
  const double a = ((v >> 24) & 0xff) / 255.0;
  if (a <= 0) return UIColor::clearColor();
  // Premultiplied channels back to plain ones.
  auto channel = [&](int shift) { return std::min(1.0, ((v >> shift) & 0xff) / 255.0 / a); };
  return UIColor::colorWithRGBA(channel(16), channel(8), channel(0), a);
}

QMColorPalette::QMColorPalette(UIColor base, UIColor tint, UIColor secondary, std::optional<UIColor> text)
    : base_(base), tint_(tint), secondary_(secondary), text_(text),
      veryLight_(0.299 * base.red + 0.587 * base.green + 0.114 * base.blue > 0.9) {}

UIColor QMColorPalette::cached(const std::string& name, const UIColor& over, QMBlendMode mode, double fill,
                               double alpha) {
  auto found = cache_.find(name);
  if (found != cache_.end()) return found->second;
  return cache_[name] = QMBlendColors(base_, over, mode, fill, alpha);
}

UIColor QMColorPalette::tint_20() { return cached("tint_20", tint_, QMBlendMode::Normal, 1, 0.2); }
UIColor QMColorPalette::tintOverlay_50() { return cached("tintOverlay_50", tint_, QMBlendMode::Overlay, 1, 0.5); }
UIColor QMColorPalette::tintSoftLight_10() { return cached("tintSoftLight_10", tint_, QMBlendMode::SoftLight, 1, 0.1); }
UIColor QMColorPalette::tintLinearDodgeAdd_10() {
  return cached("tintLinearDodgeAdd_10", tint_, QMBlendMode::ColorDodge, 1, 0.1);
}
UIColor QMColorPalette::secondaryColorBurn_20() {
  return cached("secondaryColorBurn_20", secondary_, QMBlendMode::ColorBurn, 1, 0.2);
}
UIColor QMColorPalette::secondaryOverlay_40() {
  return cached("secondaryOverlay_40", secondary_, QMBlendMode::Overlay, 1, 0.4);
}

std::shared_ptr<QMGradientObject> QMColorPalette::chartGradient() {
  if (!gradient_) gradient_ = QMGradientObject::gradientWithTopColor(tint_20(), base_.colorWithAlphaComponent(0));
  return gradient_;
}

void QMChartSeriesPointMarker::drawSolidCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect) {
  ctx.saveGState();
  ctx.addEllipseInRect(rect);
  ctx.fillPath(color);
  ctx.restoreGState();
}

void QMChartSeriesPointMarker::drawHollowCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect,
                                                double lineWidth) {
  ctx.saveGState();
  const double h = lineWidth / 2;
  ctx.addEllipseInRect({{rect.origin.x + h, rect.origin.y + h}, {rect.size.width - lineWidth, rect.size.height - lineWidth}});
  ctx.setLineWidth(lineWidth);
  ctx.strokePath(color);
  ctx.restoreGState();
}

void QMChartSeriesPointMarker::drawArrow(QMChartContext& ctx, const UIColor& color, bool flip, const CGRect& rect,
                                         double lineWidth) {
  ctx.saveGState();
  const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
  const double half = lineWidth / 2;
  // Mirrored top to bottom within the rectangle when flipped: an up arrow.
  auto Y = [&](double v) { return flip ? y + h - (v - y) : v; };
  ctx.setLineJoinRound();
  ctx.setLineCap(QMLineCap::Round);
  ctx.setLineWidth(lineWidth);
  const double top = y + half + 0.15 * h;
  ctx.moveTo({x + half, Y(top)});
  ctx.lineTo({x + w / 2, Y(y + h - half - 0.15 * h)});
  ctx.lineTo({x + w - half, Y(top)});
  ctx.strokePath(color);
  ctx.restoreGState();
}

std::shared_ptr<UIImage> QMChartSeriesPointMarker::chartPointWithColor(const UIColor& color, double radius,
                                                                       double lineWidth, std::int64_t style,
                                                                       double scale) {
  if (style == 4 || !(radius > 0)) return nullptr;
  QMCairoChartContext ctx({2 * radius, 2 * radius}, scale);
  const CGRect rect{{0, 0}, {2 * radius, 2 * radius}};
  switch (style) {
    case 0: drawSolidCircle(ctx, color, rect); break;
    case 1: drawHollowCircle(ctx, color, rect, lineWidth); break;
    case 2: drawArrow(ctx, color, true, rect, lineWidth); break;
    case 3: drawArrow(ctx, color, false, rect, lineWidth); break;
    default: break;
  }
  return ctx.image();
}

}  // namespace viduva
