#include "platform/fitnessui/FIUIChartView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/healthui/SMActivityRingsView.h"

namespace platform::fitnessui {

using platform::health::FIUIBadge;

namespace {

void text(cairo_t* cr, const std::string& s, const ui::UIFont& font, const ui::UIColor& color, ui::CGPoint origin,
          double width = -1, ui::NSTextAlignment alignment = ui::NSTextAlignment::Left) {
  ui::TextLayoutParams p;
  p.text = ui::NSAttributedString(s);
  p.font = font;
  p.color = color;
  p.width = width;
  p.numberOfLines = 1;
  p.alignment = alignment;
  ui::drawText(cr, p, origin);
}

}  // namespace


void FIUIChartView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  cairo_t* cr = ctx.cairo();
  const ui::CGRect b = bounds();
  const double axis = 16;
  const bool labelled = std::any_of(labels_.begin(), labels_.end(), [](const std::string& l) { return !l.empty(); });
  // Room above the bars for the workouts' labels.
  const double labelRoom = labelled ? 15 : 0;
  const double plot = b.height() - axis;
  const std::size_t n = std::max<std::size_t>(values_.size(), 24);
  const double slot = b.width() / static_cast<double>(n);
  const platform::healthui::SMRingColors& colors = platform::healthui::SMRingColorsForRing(static_cast<int>(kind_));
  double top = kind_ == Kind::Stand ? 1 : 1e-9;
  for (double v : values_)
    if (std::isfinite(v)) top = std::max(top, v);
  for (double v : secondary_)
    if (std::isfinite(v)) top = std::max(top, v);
  // The baseline, the quarter-day ticks and their labels.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
  cairo_rectangle(cr, 0, plot, b.width(), 0.5);
  cairo_fill(cr);
  const char* const hours[] = {"12 AM", "6 AM", "12 PM", "6 PM"};
  const ui::UIFont font = ui::UIFont::systemFontOfSize(9);
  for (int q = 0; q < 4; ++q) {
    const double x = b.width() / 4 * q;
    cairo_set_source_rgba(cr, 1, 1, 1, 0.25);
    cairo_rectangle(cr, x, 0, 0.5, plot);
    cairo_fill(cr);
    text(cr, hours[q], font, ui::UIColor::colorWithWhite(0.6), {x + 2, plot + 3});
  }
  const double reach = std::max(0.0, plot - labelRoom);
  for (std::size_t h = 0; h < values_.size(); ++h) {
    const double v = values_[h];
    if (!(v > 0) || !std::isfinite(v)) continue;
    const double height = kind_ == Kind::Stand ? reach * 0.8 : reach * std::min(1.0, v / top);
    cairo_set_source_rgba(cr, colors.start.red, colors.start.green, colors.start.blue, 1);
    cairo_rectangle(cr, static_cast<double>(h) * slot + slot * 0.2, plot - height, slot * 0.6, height);
    cairo_fill(cr);
  }
  const ui::UIFont labelFont = ui::UIFont::systemFontOfSize(11);
  for (std::size_t h = 0; h < secondary_.size() && h < n; ++h) {
    const double v = secondary_[h];
    const double height = v > 0 && std::isfinite(v) ? reach * std::min(1.0, v / top) : 0;
    if (height > 0) {
      cairo_set_source_rgba(cr, 0.55, 0.55, 0.55, 1);
      cairo_rectangle(cr, static_cast<double>(h) * slot + slot * 0.2, plot - height, slot * 0.6, height);
      cairo_fill(cr);
    }
    if (h < labels_.size() && !labels_[h].empty())
      text(cr, labels_[h], labelFont, ui::UIColor::grayColor(), {static_cast<double>(h) * slot, plot - height - 15});
  }
}

namespace {
constexpr double kBadgeSize = 56, kBadgeSpacing = 24, kBadgeInset = 16, kBadgeTop = 4;
}  // namespace

ui::CGRect FIUIBadgesView::frameOfBadgeAt(std::size_t index) {
  return {kBadgeInset + static_cast<double>(index) * (kBadgeSize + kBadgeSpacing), kBadgeTop, kBadgeSize, kBadgeSize};
}

std::optional<std::size_t> FIUIBadgesView::indexOfBadgeAtPoint(ui::CGPoint p) const {
  for (std::size_t i = 0; i < badges_.size(); ++i)
    if (frameOfBadgeAt(i).contains(p)) return i;
  return std::nullopt;
}

void FIUIBadgesView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  cairo_t* cr = ctx.cairo();
  const double size = kBadgeSize;
  for (std::size_t i = 0; i < badges_.size(); ++i) {
    const ui::CGRect frame = frameOfBadgeAt(i);
    const double cx = frame.midX();
    const double cy = frame.midY();
    const std::string& shape = badges_[i].shape;
    cairo_new_path(cr);
    const int sides = shape == "hexagon" ? 6 : shape == "octagon" ? 8 : 0;
    if (sides > 0) {
      for (int k = 0; k < sides; ++k) {
        const double a = -M_PI / 2 + 2 * M_PI * k / sides;
        if (k == 0) cairo_move_to(cr, cx + size / 2 * std::cos(a), cy + size / 2 * std::sin(a));
        else cairo_line_to(cr, cx + size / 2 * std::cos(a), cy + size / 2 * std::sin(a));
      }
      cairo_close_path(cr);
    } else if (shape == "shield") {
      cairo_move_to(cr, cx - size / 2, cy - size / 2);
      cairo_line_to(cr, cx + size / 2, cy - size / 2);
      cairo_line_to(cr, cx + size / 2, cy);
      cairo_curve_to(cr, cx + size / 2, cy + size / 3, cx, cy + size / 2, cx, cy + size / 2);
      cairo_curve_to(cr, cx, cy + size / 2, cx - size / 2, cy + size / 3, cx - size / 2, cy);
      cairo_close_path(cr);
    } else {
      cairo_arc(cr, cx, cy, size / 2, 0, 2 * M_PI);
    }
    cairo_pattern_t* metal = cairo_pattern_create_linear(cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2);
    cairo_pattern_add_color_stop_rgb(metal, 0, 0.95, 0.78, 0.35);
    cairo_pattern_add_color_stop_rgb(metal, 1, 0.62, 0.42, 0.12);
    cairo_set_source(cr, metal);
    cairo_fill(cr);
    cairo_pattern_destroy(metal);
    text(cr, badges_[i].title, ui::UIFont::systemFontOfSize(10), ui::UIColor::whiteColor(), {cx - 36, cy + size / 2 + 4}, 72,
         ui::NSTextAlignment::Center);
  }
}

std::string FIUIBadgesView::visibleText() const {
  std::string out;
  for (const FIUIBadge& b : badges_) out += (out.empty() ? "" : ", ") + b.title;
  return out;
}

}  // namespace platform::fitnessui
