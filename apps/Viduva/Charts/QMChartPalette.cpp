/*
 * Lets cairo do the colour blending: a function fills a one-pixel bitmap twice, flushes it and
 * turns the stored pixel into a UIColor. The palette's recipes chain such calls, first bringing a
 * colour to its fill opacity, then blending it over the base. Numbered colours are kept in a map
 * filled on first use without a lock, so calls on one palette must not overlap. Point markers are
 * drawn as shapes on a bitmap of their own size.
 */
#include "apps/Viduva/Charts/QMChartPalette.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/charts/CanvasMarks.h"

namespace viduva {

namespace canvas = platform::charts::canvas;

UIColor QMBlendColors(const UIColor& base, const UIColor& over, QMBlendMode mode, double fillOpacity, double alpha) {
  QMCairoChartContext ctx({1, 1}, 1);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(base);
  ctx.setBlendMode(mode);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(over.colorWithAlphaComponent(over.alpha * fillOpacity * alpha));
  cairo_surface_t* s = cairo_get_target(ctx.cairo());
  // Cairo must finish pending drawing before its pixel memory is read directly.
  cairo_surface_flush(s);
  const auto* px = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s));
  const std::uint32_t v = px[0];
  // Alpha is the top byte, and the colour bytes are stored multiplied by it: alpha 128 with red 64
  // gives 64 / 128 = 0.5. A zero alpha would divide by zero.
  const double a = ((v >> 24) & 0xff) / 255.0;
  if (a <= 0) return UIColor::clearColor();
  // Premultiplied channels back to plain ones.
  auto channel = [&](int shift) { return std::min(1.0, ((v >> shift) & 0xff) / 255.0 / a); };
  return UIColor::colorWithRGBA(channel(16), channel(8), channel(0), a);
}

// No division by alpha here, so half-opaque white over a clear base reads back as about 0.5 per
// channel. Over an opaque base this and QMBlendColors agree up to rounding.
UIColor QMColorByBlending(const UIColor& base, const UIColor& top, QMBlendMode mode, double alpha) {
  QMCairoChartContext ctx({1, 1}, 1);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(base);
  ctx.setBlendMode(mode);
  ctx.addRect({{0, 0}, {1, 1}});
  ctx.fillPath(top.colorWithAlphaComponent(top.alpha * alpha));
  cairo_surface_t* s = cairo_get_target(ctx.cairo());
  cairo_surface_flush(s);
  const std::uint32_t v = reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(s))[0];
  // The bytes as stored, each over 255 in single precision.
  auto channel = [&](int shift) { return static_cast<double>(static_cast<float>((v >> shift) & 0xff) / 255.0f); };
  return UIColor::colorWithRGBA(channel(16), channel(8), channel(0), channel(24));
}

// Below 1 the mix is flattened onto the base and rounded to eight bits: black at 0.2 over white
// gives 204 / 255 = 0.8. Otherwise the colour passes through unrounded.
UIColor QMColorAtFillOpacity(const UIColor& base, const UIColor& top, double fillOpacity) {
  return fillOpacity < 1.0 ? QMColorByBlending(base, top, QMBlendMode::Normal, fillOpacity) : top;
}

UIColor QMColorByOverlay(const UIColor& base, const UIColor& top, double fillOpacity) {
  return QMColorByBlending(base, QMColorAtFillOpacity(base, top, fillOpacity), QMBlendMode::Overlay, 1.0);
}

namespace {

// The recipes' fractions are single-precision constants.
constexpr double f(float v) { return static_cast<double>(v); }

// The limit is strict, so a grey of exactly the level fails, as does a light but tinted (1, 1,
// 0.9).
bool greyLevelAbove(const UIColor& c, double level) {
  // Only a colour that is a grey has a grey level.
  constexpr double kSame = 1e-6;
  return std::abs(c.red - c.green) < kSame && std::abs(c.green - c.blue) < kSame && c.red > level;
}

}  // namespace

// Lightness is tested once, since the palette's colours have no setters; the kept results stay
// valid for the same reason.
QMColorPalette::QMColorPalette(UIColor base, UIColor tint, UIColor secondary, std::optional<UIColor> text)
    : base_(base), tint_(tint), secondary_(secondary), text_(text), veryLight_(greyLevelAbove(base, 0.9)) {}

// The alpha comes last and replaces the pixel's own, taking no part in the blend: tintOverlay_20
// is the full-strength overlay colour at alpha 0.2.
UIColor QMColorPalette::recipe(const UIColor& over, QMBlendMode mode, double fill, double alpha) const {
  return QMColorByBlending(base_, QMColorAtFillOpacity(base_, over, fill), mode, 1.0).colorWithAlphaComponent(alpha);
}

// The name is the whole key, so two recipes under one name would share the first colour made. A
// make that throws leaves no entry.
UIColor QMColorPalette::cached(const std::string& name, const std::function<UIColor()>& make) {
  auto found = cache_.find(name);
  if (found != cache_.end()) return found->second;
  return cache_[name] = make();
}

UIColor QMColorPalette::tintLinearDodgeWithFillOpacity(double fill, double alpha) const {
  return recipe(tint_, QMBlendMode::ColorDodge, fill, alpha);
}
UIColor QMColorPalette::tintOverlayWithFillOpacity(double fill, double alpha) const {
  return recipe(tint_, QMBlendMode::Overlay, fill, alpha);
}
UIColor QMColorPalette::tintSoftLightWithFillOpacity(double fill, double alpha) const {
  return recipe(tint_, QMBlendMode::SoftLight, fill, alpha);
}
UIColor QMColorPalette::secondaryColorOverlayWithFillOpacity(double fill, double alpha) const {
  return recipe(secondary_, QMBlendMode::Overlay, fill, alpha);
}
UIColor QMColorPalette::secondaryColorBurnWithFillOpacity(double fill, double alpha) const {
  return recipe(secondary_, QMBlendMode::ColorBurn, fill, alpha);
}

UIColor QMColorPalette::tint_20() { return cached("tint_20", [&] { return tintWithAlpha(f(0.2f)); }); }
UIColor QMColorPalette::tint_50() { return cached("tint_50", [&] { return tintWithAlpha(0.5); }); }
UIColor QMColorPalette::tintLinearDodgeAdd_4() {
  return cached("tintLinearDodgeAdd_4", [&] { return tintLinearDodgeWithFillOpacity(1.0, f(0.04f)); });
}
UIColor QMColorPalette::tintLinearDodgeAdd_10() {
  return cached("tintLinearDodgeAdd_10", [&] { return tintLinearDodgeWithFillOpacity(1.0, f(0.1f)); });
}
UIColor QMColorPalette::tintOverlay_20() {
  return cached("tintOverlay_20", [&] { return tintOverlayWithFillOpacity(1.0, f(0.2f)); });
}
UIColor QMColorPalette::tintOverlay_50() { return cached("tintOverlay_50", [&] { return tintOverlayWithFillOpacity(1.0, 0.5); }); }
UIColor QMColorPalette::tintOverlay_80() {
  return cached("tintOverlay_80", [&] { return tintOverlayWithFillOpacity(1.0, f(0.8f)); });
}
UIColor QMColorPalette::tintOverlay_100() { return cached("tintOverlay_100", [&] { return tintOverlayWithFillOpacity(1.0, 1.0); }); }
// The number is the fill opacity here and the alpha is 1, unlike tintOverlay_20, whose number is
// the alpha.
UIColor QMColorPalette::tintSoftLight_10() {
  return cached("tintSoftLight_10", [&] { return tintSoftLightWithFillOpacity(f(0.1f), 1.0); });
}
UIColor QMColorPalette::secondaryColorBurn_5() {
  return cached("secondaryColorBurn_5", [&] { return secondaryColorBurnWithFillOpacity(f(0.05f), 1.0); });
}
UIColor QMColorPalette::secondaryColorBurn_20() {
  return cached("secondaryColorBurn_20", [&] { return secondaryColorBurnWithFillOpacity(f(0.2f), 1.0); });
}
// Mixed into the base instead of given an alpha: where the base is 0.8 and the overlay 0.6, the
// result is 0.8 * 0.8 + 0.6 * 0.2 = 0.76.
UIColor QMColorPalette::secondaryOverlay_20() {
  return cached("secondaryOverlay_20", [&] {
    return QMColorByBlending(base_, secondaryColorOverlayWithFillOpacity(1.0, 1.0), QMBlendMode::Normal, f(0.2f));
  });
}
UIColor QMColorPalette::secondaryOverlay_30() {
  return cached("secondaryOverlay_30", [&] {
    return QMColorByBlending(base_, secondaryColorOverlayWithFillOpacity(1.0, 1.0), QMBlendMode::Normal, f(0.3f));
  });
}
UIColor QMColorPalette::secondaryOverlay_40() {
  return cached("secondaryOverlay_40", [&] {
    return QMColorByBlending(base_, secondaryColorOverlayWithFillOpacity(1.0, 1.0), QMBlendMode::Normal, f(0.4f));
  });
}
UIColor QMColorPalette::secondaryOverlay_70() {
  return cached("secondaryOverlay_70", [&] {
    return QMColorByBlending(base_, QMColorByOverlay(base_, secondary_, 1.0), QMBlendMode::Normal, f(0.7f));
  });
}

// Only the gutter colour is cached, so each call makes two fresh blends: the tint mixed 80% into
// the gutter, then that mix overlaid on the gutter.
UIColor QMColorPalette::currentStateChartTargetRangeColor() {
  return QMColorByOverlay(currentStateChartGutterColor(), tint_, f(0.8f));
}

UIColor QMColorPalette::bloodPressureBackgroundFillColor() { return tintOverlay_20().colorWithAlphaComponent(f(0.05f)); }

UIColor QMColorPalette::lastUpdatedColor() { return veryLight_ ? UIColor::colorWithWhite(0.6, 1) : tintOverlay_50(); }

UIColor QMColorPalette::doneButtonTintColor() const {
  return veryLight_ ? text_.value_or(UIColor::whiteColor()) : UIColor::whiteColor();
}

std::shared_ptr<QMGradientObject> QMColorPalette::lineChartDefaultGradient() {
  if (!gradient_) {
    // The lower stops keep the top colour's channels at alpha 0, so the fade does not shift in
    // hue. Callers share one object, so a change by one reaches all.
    const UIColor top = tintOverlay_50();
    gradient_ = std::make_shared<QMGradientObject>(
        std::vector<UIColor>{top, top.colorWithAlphaComponent(0), top.colorWithAlphaComponent(0)}, std::vector<double>{0, 0.75, 1});
  }
  return gradient_;
}

void QMChartSeriesPointMarker::drawSolidCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect) {
  canvas::render(ctx, {canvas::Group{{}, {canvas::Fill{{canvas::Ellipse{rect}}, color}}}});
}

void QMChartSeriesPointMarker::drawHollowCircle(QMChartContext& ctx, const UIColor& color, const CGRect& rect,
                                                double lineWidth) {
  // A stroke lies half on each side of its path. In an 8 point square with width 2 the ellipse
  // measures 6, so the outer edge just touches the square; a width of 8 or more would leave no
  // ellipse.
  const double h = lineWidth / 2;
  const canvas::Ellipse ring{{{rect.origin.x + h, rect.origin.y + h}, {rect.size.width - lineWidth, rect.size.height - lineWidth}}};
  canvas::render(ctx, {canvas::Group{{}, {canvas::Stroke{{ring}, lineWidth, std::nullopt, false, std::nullopt, color}}}});
}

void QMChartSeriesPointMarker::drawArrow(QMChartContext& ctx, const UIColor& color, bool flip, const CGRect& rect,
                                         double lineWidth) {
  const double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
  const double half = lineWidth / 2;
  // Mirrored top to bottom within the rectangle when flipped: an up arrow.
  auto Y = [&](double v) { return flip ? y + h - (v - y) : v; };
  // In a 10 by 10 rectangle at the origin with width 2, the ends sit at (1, 2.5) and (9, 2.5) and
  // the tip at (5, 7.5), pointing down. Flipped, the ends move to y 7.5 and the tip to 2.5.
  const double top = y + half + 0.15 * h;
  const canvas::Path chevron{{{x + half, Y(top)}, {x + w / 2, Y(y + h - half - 0.15 * h)}, {x + w - half, Y(top)}}};
  canvas::render(ctx,
                 {canvas::Group{{}, {canvas::Stroke{{chevron}, lineWidth, QMLineCap::Round, true, std::nullopt, color}}}});
}

std::shared_ptr<UIImage> QMChartSeriesPointMarker::chartPointWithColor(const UIColor& color, double radius,
                                                                       double lineWidth, std::int64_t style,
                                                                       double scale) {
  // The negated test also turns away a NaN radius. Negative styles and those above 4 pass and give
  // a clear image.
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
