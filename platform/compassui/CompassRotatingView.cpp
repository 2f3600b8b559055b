#include "platform/compassui/CompassRotatingView.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>

#include "platform/ui/Graphics.h"

namespace platform::compassui {
namespace {

constexpr double kPi = 3.14159265358979323846;
std::uint64_t gAlerts = 0;

}  // namespace

void CompassRotatingView::setCompassHeading(double heading) { heading_ = std::isfinite(heading) ? heading : 0; }

double CompassRotatingView::compassHeading() const {
  double h = std::fmod(-heading_, 360.0);
  if (h < 0) h += 360;
  return h;
}

double CompassRotatingView::angle() const { return -heading_ * kPi / 180; }

CompassBackgroundView::CompassBackgroundView(ui::CGRect frame, bool forCompass) : CompassRotatingView(frame), forCompass_(forCompass) {
  setBackgroundColor(ui::UIColor::blackColor());
}

CompassBackgroundView::~CompassBackgroundView() {
  if (rings_) cairo_surface_destroy(rings_);
}

void CompassBackgroundView::setTicRadius(double radius) {
  if (!std::isfinite(radius) || radius <= 0 || radius == ticRadius_) return;
  ticRadius_ = radius;
  generateNumberAtlas();
}

void CompassBackgroundView::setBearing(double bearing) {
  bearing_ = std::isfinite(bearing) ? bearing : kCompassNoBearing;
  setNeedsDisplay();
}

bool CompassBackgroundView::setCrosshairOffset(ui::CGSize offset) {
  if (!std::isfinite(offset.width) || !std::isfinite(offset.height)) offset = {0, 0};
  if (std::abs(offset.width - crosshair_.width) <= 0.001 && std::abs(offset.height - crosshair_.height) <= 0.001) return false;
  crosshair_ = offset;
  return true;
}

void CompassBackgroundView::updateDisplay() {
  ++displays_;
  setNeedsDisplay();
}

void CompassBackgroundView::generateNumberAtlas() {
  ++atlases_;
  if (rings_) cairo_surface_destroy(rings_);
  rings_ = nullptr;
  setNeedsDisplay();
}

// The rings with 0° up, drawn once at the screen's scale: ticks every 2°, longer every
// 30°, and the numbers outside them.
void CompassBackgroundView::ensureRings(double scale) {
  const double outer = ticRadius_ * 1.45;
  if (rings_ && ringsScale_ == scale && ringsRadius_ == ticRadius_) return;
  if (rings_) cairo_surface_destroy(rings_);
  const int size = static_cast<int>(std::ceil(outer * 2 * scale));
  rings_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  ringsScale_ = scale;
  ringsRadius_ = ticRadius_;
  cairo_t* cr = cairo_create(rings_);
  cairo_scale(cr, scale, scale);
  cairo_translate(cr, outer, outer);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
  for (int d = 0; d < 360; d += 2) {
    const bool major = d % 30 == 0;
    const double a = d * kPi / 180 - kPi / 2;
    const double inner = ticRadius_ - (major ? 16 : 10) * ticRadius_ / 100;
    cairo_set_source_rgba(cr, 1, 1, 1, major ? 1 : 0.55);
    cairo_set_line_width(cr, major ? 2 : 1);
    cairo_move_to(cr, std::cos(a) * inner, std::sin(a) * inner);
    cairo_line_to(cr, std::cos(a) * ticRadius_, std::sin(a) * ticRadius_);
    cairo_stroke(cr);
  }
  if (forCompass_) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* font = pango_font_description_from_string("Noto Sans, DejaVu Sans");
    pango_font_description_set_absolute_size(font, ticRadius_ * 0.13 * PANGO_SCALE);
    pango_layout_set_font_description(layout, font);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    for (int d = 0; d < 360; d += 30) {
      char text[8];
      std::snprintf(text, sizeof text, "%d", d);
      pango_layout_set_text(layout, text, -1);
      int w = 0, h = 0;
      pango_layout_get_pixel_size(layout, &w, &h);
      const double a = d * kPi / 180 - kPi / 2, r = ticRadius_ * 1.2;
      cairo_move_to(cr, std::cos(a) * r - w / 2.0, std::sin(a) * r - h / 2.0);
      pango_cairo_show_layout(cr, layout);
    }
    pango_font_description_free(font);
    g_object_unref(layout);
  }
  cairo_destroy(cr);
}

void CompassBackgroundView::drawRect(ui::CGContext& ctx, const ui::CGRect& rect) {
  UIView::drawRect(ctx, rect);
  cairo_t* cr = ctx.cairo();
  double xs = 1, ys = 1;
  cairo_user_to_device_distance(cr, &xs, &ys);
  const double scale = std::max(1.0, std::abs(xs));
  ensureRings(scale);
  const ui::CGRect b = bounds();
  const double cx = b.midX(), cy = b.midY(), outer = ticRadius_ * 1.45;
  cairo_save(cr);
  cairo_translate(cr, cx, cy);
  cairo_rotate(cr, angle());
  cairo_scale(cr, 1 / scale, 1 / scale);
  cairo_set_source_surface(cr, rings_, -outer * scale, -outer * scale);
  cairo_paint(cr);
  cairo_restore(cr);
  // The locked bearing: a red mark on the ring, turning with it.
  if (bearing_ != kCompassNoBearing) {
    const double a = bearing_ * kPi / 180 + angle() - kPi / 2;
    cairo_set_source_rgb(cr, 1, 0.23, 0.19);
    cairo_set_line_width(cr, 3);
    cairo_move_to(cr, cx + std::cos(a) * ticRadius_ * 0.8, cy + std::sin(a) * ticRadius_ * 0.8);
    cairo_line_to(cr, cx + std::cos(a) * ticRadius_ * 1.05, cy + std::sin(a) * ticRadius_ * 1.05);
    cairo_stroke(cr);
  }
  // The level crosshair: fixed lines through the centre and a cross that gravity moves.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.5);
  cairo_set_line_width(cr, 1);
  const double arm = ticRadius_ * 0.25;
  cairo_move_to(cr, cx - arm, cy);
  cairo_line_to(cr, cx + arm, cy);
  cairo_move_to(cr, cx, cy - arm);
  cairo_line_to(cr, cx, cy + arm);
  cairo_stroke(cr);
  const double mx = cx + crosshair_.width * ticRadius_ * 0.6, my = cy + crosshair_.height * ticRadius_ * 0.6;
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 2);
  cairo_move_to(cr, mx - arm * 0.5, my);
  cairo_line_to(cr, mx + arm * 0.5, my);
  cairo_move_to(cr, mx, my - arm * 0.5);
  cairo_line_to(cr, mx, my + arm * 0.5);
  cairo_stroke(cr);
}

void CompassCalibration::showCalibrationAlert() {
  ++gAlerts;
  std::fprintf(stderr, "compass calibration alert shown\n");
}

std::uint64_t CompassCalibration::alertsShown() { return gAlerts; }

}  // namespace platform::compassui
