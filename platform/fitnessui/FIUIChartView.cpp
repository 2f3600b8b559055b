/*
 * Draws a day's activity chart and a row of earned badges. The chart view only describes its axis
 * and two bar series, on common scales, and leaves the painting to the charts renderer. The badges
 * view paints straight to cairo, and takes each badge's place from the same frame function that
 * its hit test uses, so what is drawn and what can be tapped stay in step.
 */
#include "platform/fitnessui/FIUIChartView.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>

#include "platform/charts/Renderer.h"
#include "platform/charts/Ticks.h"
#include "platform/healthui/SMActivityRingsView.h"

namespace platform::fitnessui {

using platform::health::FIUIBadge;
namespace charts = platform::charts;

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

// The text is left empty: this is only the look, applied to the labels that come with the ticks
// and bars.
ui::TextLayoutParams labelStyle(const ui::UIFont& font, const ui::UIColor& color) {
  ui::TextLayoutParams p;
  p.font = font;
  p.color = color;
  p.numberOfLines = 1;
  p.alignment = ui::NSTextAlignment::Left;
  return p;
}

}  // namespace

void FIUIChartView::drawRect(ui::CGContext& ctx, const ui::CGRect&) {
  const ui::CGRect b = bounds();
  const double axis = 16;
  // Space is set aside only when at least one label has text; otherwise the bars may use the full
  // height.
  const bool labelled = std::any_of(labels_.begin(), labels_.end(), [](const std::string& l) { return !l.empty(); });
  // Room above the bars for the workouts' labels.
  const double labelRoom = labelled ? 15 : 0;
  const double plot = b.height() - axis;
  // At least 24 bands, so a short or empty series still gets hour-wide slots instead of stretched
  // bars. 48 values would give 48 narrower bands.
  const std::size_t n = std::max<std::size_t>(values_.size(), 24);
  const platform::healthui::SMRingColors& colors = platform::healthui::SMRingColorsForRing(static_cast<int>(kind_));
  // A start above zero keeps the scale from having an empty range when there are no values or all
  // are 0.
  double top = kind_ == Kind::Stand ? 1 : 1e-9;
  // Infinite and NaN values are passed over, as a single infinity would flatten every other bar.
  // The secondary series counts towards the same top, so the two can be compared by height.
  for (double v : values_)
    if (std::isfinite(v)) top = std::max(top, v);
  for (double v : secondary_)
    if (std::isfinite(v)) top = std::max(top, v);
  const ui::UIColor rule = ui::UIColor::colorWithRGBA(1, 1, 1, 0.25);
  // The baseline, the quarter-day ticks and their labels.
  charts::Axis hours{.orientation = charts::AxisOrientation::Horizontal,
                     .line = charts::Rule{{0, plot, b.width(), 0.5}, rule},
                     .grid = charts::GridLines{.from = 0, .to = plot, .color = rule, .thickness = 0.5},
                     .labelLine = plot,
                     .labelOffset = {2, 3},
                     .labelStyle = labelStyle(ui::UIFont::systemFontOfSize(9), ui::UIColor::colorWithWhite(0.6))};
  const char* const names[] = {"12 AM", "6 AM", "12 PM", "6 PM"};
  const std::vector<double> quarters = charts::evenTicks(0, b.width(), 4);
  // Reads entries 0 to 3, so evenTicks must return at least four positions for the four names.
  for (int q = 0; q < 4; ++q) hours.ticks.push_back({.position = quarters[static_cast<std::size_t>(q)], .label = names[q]});
  // In a view 100 high, the plot is 84 and, with labels, the reach is 69. The lower bound of 0
  // covers a view too short for axis and labels.
  const double reach = std::max(0.0, plot - labelRoom);
  const charts::BandScale hourly(0, b.width(), n);
  const charts::BandPlacement placement{.inset = 0.2, .width = 0.6};
  // The reach is negated because y grows downwards and bars rise from the baseline: the tallest
  // ends at 84 - 69 = 15, just under the label room.
  const charts::LinearScale height(0, top, plot, -reach, charts::ZeroSpan::AtStart, charts::Clamp::ToBounds);
  charts::Chart chart;
  chart.add(std::move(hours));
  // Stand bars get one fixed fraction; the other kinds pass none and leave the height to the
  // value.
  chart.add(charts::BarSeries{.values = charts::Values(values_.begin(), values_.end()),
                              .x = hourly,
                              .placement = placement,
                              .y = height,
                              .color = colors.start.colorWithAlphaComponent(1),
                              .fixedFraction = kind_ == Kind::Stand ? std::optional<double>(0.8) : std::nullopt});
  // Uses the same bands, placement and height scale as the first series. Its label offset of -15
  // matches the 15 points reserved above the bars, so the two numbers must change together.
  chart.add(charts::BarSeries{.values = charts::Values(secondary_.begin(), secondary_.end()),
                              .x = hourly,
                              .placement = placement,
                              .y = height,
                              .color = ui::UIColor::colorWithWhite(0.55),
                              .labels = labels_,
                              .labelStyle = labelStyle(ui::UIFont::systemFontOfSize(11), ui::UIColor::grayColor()),
                              .labelOffset = {0, -15}});
  charts::render(ctx, chart);
}

namespace {
constexpr double kBadgeSize = 56, kBadgeSpacing = 24, kBadgeInset = 16, kBadgeTop = 4;
}  // namespace

// Badges sit 56 + 24 = 80 points apart: index 0 starts at x = 16, index 2 at 16 + 2 * 80 = 176.
// The index is not checked against the number of badges.
ui::CGRect FIUIBadgesView::frameOfBadgeAt(std::size_t index) {
  return {kBadgeInset + static_cast<double>(index) * (kBadgeSize + kBadgeSpacing), kBadgeTop, kBadgeSize, kBadgeSize};
}

// Only the 56-point squares count. A point in the gap between two badges, or on a title below,
// gives no index.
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
    // Drops any path left on the context, which would otherwise be filled along with this badge.
    cairo_new_path(cr);
    const int sides = shape == "hexagon" ? 6 : shape == "octagon" ? 8 : 0;
    if (sides > 0) {
      for (int k = 0; k < sides; ++k) {
        // The first corner is at the top, and the others follow clockwise on screen.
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
      // Any other shape name ends up as a circle, so each badge in the list is drawn.
      cairo_arc(cr, cx, cy, size / 2, 0, 2 * M_PI);
    }
    cairo_pattern_t* metal = cairo_pattern_create_linear(cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2);
    cairo_pattern_add_color_stop_rgb(metal, 0, 0.95, 0.78, 0.35);
    cairo_pattern_add_color_stop_rgb(metal, 1, 0.62, 0.42, 0.12);
    cairo_set_source(cr, metal);
    cairo_fill(cr);
    cairo_pattern_destroy(metal);
    // The title's box is 72 wide and centred on the badge. With badges 80 apart, neighbouring
    // titles keep 8 points between them.
    text(cr, badges_[i].title, ui::UIFont::systemFontOfSize(10), ui::UIColor::whiteColor(), {cx - 36, cy + size / 2 + 4}, 72,
         ui::NSTextAlignment::Center);
  }
}

std::string FIUIBadgesView::visibleText() const {
  std::string out;
  // The separator goes in only once there is some text, so the result never starts with a comma;
  // no badges give an empty string.
  for (const FIUIBadge& b : badges_) out += (out.empty() ? "" : ", ") + b.title;
  return out;
}

}  // namespace platform::fitnessui
