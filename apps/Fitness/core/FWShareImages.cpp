/*
 * Draws the shared square pictures with cairo: a workout as a ring with its lines inside, an award
 * as its badge, and a date caption when there is a date. Sizes are worked out in points, with
 * pixel constants divided by the screen scale, so the picture keeps its pixel size when the scale
 * changes. Both generators open an image context, paint the whole square first, draw over it, and
 * take the image before closing the context. The caption is measured and drawn from the same
 * attributed text, so its rectangle fits what is drawn. Scales of zero or less count as 1.
 */
#include "apps/Fitness/core/FWShareImages.h"

#include <cairo.h>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cmath>

#include "platform/fitnessui/FIUIBadgeView.h"

namespace fitness {

namespace ui = platform::ui;

namespace {

// Snaps points to the pixel grid: 10.3 at scale 2 is 20.6 pixels, rounded to 21, so 10.5 points.
double roundToScale(double v, double scale) { return scale > 0 ? std::round(v * scale) / scale : std::round(v); }

ui::UIColor shareRgb(int r, int g, int b) { return ui::UIColor::colorWithRGBA(r / 255.0, g / 255.0, b / 255.0); }

ui::UIFont captionFont(double scale) { return ui::UIFont::systemFontOfSize(60 / scale); }

ui::NSAttributedString caption(double date, double scale) {
  ui::NSTextAttributes a;
  a.font = captionFont(scale);
  a.foregroundColor = ui::UIColor::colorWithRGBA(174 / 255.0, 180 / 255.0, 191 / 255.0);
  return ui::NSAttributedString(FWShareDateText(date), a);
}

// The artwork: the goal's ring, drawn in its two colours, on black.
void drawArtwork(cairo_t* cr, const FWGoalColors& colors, double side) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  const double cx = side / 2, cy = side * 0.42, radius = side * 0.28, width = side * 0.09;
  cairo_pattern_t* gradient = cairo_pattern_create_linear(cx - radius, cy - radius, cx + radius, cy + radius);
  cairo_pattern_add_color_stop_rgb(gradient, 0, colors.light.red, colors.light.green, colors.light.blue);
  cairo_pattern_add_color_stop_rgb(gradient, 1, colors.dark.red, colors.dark.green, colors.dark.blue);
  cairo_set_source_rgba(cr, colors.dark.red, colors.dark.green, colors.dark.blue, 0.25);
  cairo_set_line_width(cr, width);
  cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
  cairo_stroke(cr);
  cairo_set_source(cr, gradient);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  // Starts at twelve o'clock and stops a hair short of a full turn; the round caps cover the seam.
  cairo_arc(cr, cx, cy, radius, -M_PI / 2, 3 * M_PI / 2 - 0.0001);
  cairo_stroke(cr);
  // Drops only the reference held here; the context keeps its own while the pattern is its source.
  cairo_pattern_destroy(gradient);
}

}  // namespace

// The palettes are function statics, so the returned reference stays valid after the call.
const FWGoalColors& FWColorsForGoalType(int goalType) {
  static const FWGoalColors distance{shareRgb(0, 215, 255), shareRgb(0, 160, 230), shareRgb(0, 200, 255)};
  static const FWGoalColors time{shareRgb(255, 230, 32), shareRgb(250, 190, 0), shareRgb(255, 225, 0)};
  static const FWGoalColors energy{shareRgb(250, 17, 79), shareRgb(230, 0, 60), shareRgb(250, 17, 79)};
  static const FWGoalColors key{shareRgb(166, 255, 0), shareRgb(110, 220, 0), shareRgb(166, 255, 0)};
  switch (goalType) {
    case 1: return distance;
    case 2: return time;
    case 3: return energy;
    default: return key;
  }
}

double FWSharePictureSizeInPoints(double screenScale) {
  // Scale 3 gives 400 points, scale 2 gives 600.
  return kFWSharePictureSizeInPixels / (screenScale > 0 ? screenScale : 1);
}

std::string FWShareDateText(double date) {
  std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icu::Locale::getDefault()));
  // No formatter, or a date that is not finite, gives an empty text.
  if (!format || !std::isfinite(date)) return {};
  std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::createDefault());
  format->setTimeZone(*zone);
  icu::UnicodeString out;
  format->format(date * 1000.0, out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

ui::CGRect FWShareDateCaptionRect(double date, double side, double screenScale) {
  const double k = screenScale > 0 ? screenScale : 1;
  const ui::CGSize size = caption(date, k).boundingRectWithSize({0, 0}).size;
  const double x = roundToScale((side - size.width) / 2, k);
  // Text is placed by its top, so the ascender is taken off the baseline's height: at scale 3 the
  // baseline lies 400 - 41.33 = 358.67 points down.
  const double y = roundToScale(side - 124 / k - captionFont(k).ascender(), k);
  return {x, y, size.width, size.height};
}

namespace {

void drawDate(cairo_t* cr, double date, double side, double k) {
  const ui::CGRect where = FWShareDateCaptionRect(date, side, k);
  ui::TextLayoutParams p;
  p.text = caption(date, k);
  p.width = where.width() + 1;
  ui::drawText(cr, p, where.origin);
}

struct BadgeShape {
  double width, height, top;  // pixels of the 1200-pixel picture
};
// Indexed by shape number; entry 0 only fills its place so that 1 to 5 need no shift.
const BadgeShape kBadgeShapes[] = {{0, 0, 0}, {816, 816, 122}, {816, 816, 122}, {790, 836, 122}, {778, 829, 125}, {886, 847, 111}};

}  // namespace

int FWBadgeShapeFromName(const std::string& name) {
  static const std::pair<const char*, int> names[] = {{"circle", 1}, {"circle-with-hole", 2}, {"hexagon", 3}, {"banner", 4}, {"star", 5}};
  for (const auto& [n, shape] : names)
    if (name == n) return shape;
  return 0;
}

ui::CGSize FWSizeOfBadgeImageForShape(int shape, double side) {
  // Guards the table index; the zero size also makes the generator draw no badge.
  if (shape < 1 || shape > 5) return {0, 0};
  const BadgeShape& b = kBadgeShapes[shape];
  return {side * b.width / kFWSharePictureSizeInPixels, side * b.height / kFWSharePictureSizeInPixels};
}

ui::CGPoint FWOriginForBadgeImage(ui::CGSize badge, double side, int shape, bool completed, double screenScale) {
  const double k = screenScale > 0 ? screenScale : 1;
  double x = roundToScale((side - badge.width) / 2, k);
  double y = roundToScale((side - badge.height) / 2, k);
  // An earned hexagon at side 400 and scale 3: the badge is 263.33 wide, so x is 68.33; the top is
  // 122 / 1200 * 400 = 40.67; whole points give (68, 41). The badge's height plays no part here.
  if (completed) y = roundToScale(side * ((shape >= 1 && shape <= 5 ? kBadgeShapes[shape].top : 0) / kFWSharePictureSizeInPixels), k);
  return {std::round(x), std::round(y)};
}

std::shared_ptr<ui::UIImage> FWGenerateSharingPNGForAchievement(const platform::health::SMAchievement& a, double screenScale) {
  const double k = screenScale > 0 ? screenScale : 1;
  const double side = FWSharePictureSizeInPoints(k);
  const bool completed = a.completedDate.has_value();
  const int shape = FWBadgeShapeFromName(a.shape);
  ui::UIGraphicsBeginImageContextWithOptions({side, side}, true, k);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  if (completed) {
    const ui::CGSize size = FWSizeOfBadgeImageForShape(shape, side);
    const ui::CGPoint at = FWOriginForBadgeImage(size, side, shape, true, k);
    // Shape 0 has no size, so its badge is skipped while the date is still drawn. Other badges are
    // centred in their box and given its smaller side, 790 of 790 by 836 for a hexagon.
    if (size.width > 0 && size.height > 0)
      platform::fitnessui::FIUIDrawBadge(cr, a, at.x + size.width / 2, at.y + size.height / 2, std::min(size.width, size.height));
    drawDate(cr, *a.completedDate, side, k);
  } else if (auto image = platform::fitnessui::FIUIImageForSizeClass(a, 1)) {
    const ui::CGSize size = image->size();
    const ui::CGPoint at = FWOriginForBadgeImage(size, side, shape, false, k);
    image->drawInRect(cr, {at.x, at.y, size.width, size.height});
  }
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

namespace {

// The workout's lines inside the ring, as one block centred on the ring's middle.
void drawWorkoutLines(cairo_t* cr, const std::vector<std::string>& lines, const FWGoalColors& colors, double side, double k) {
  std::vector<std::string> shown;
  for (const auto& l : lines)
    if (!l.empty()) shown.push_back(l);
  if (shown.empty()) return;
  // Empty lines are gone by now, so the choice goes by what is left: of two or three lines the
  // second is large, and a single line is large itself.
  const std::size_t large = shown.size() >= 3 ? 1 : shown.size() == 2 ? 1 : 0;
  std::vector<ui::NSAttributedString> texts;
  // The heights are summed before any drawing, because the first line's top depends on the whole
  // block.
  double height = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    ui::NSTextAttributes a;
    a.font = i == large ? ui::UIFont::boldSystemFontOfSize(110 / k) : ui::UIFont::systemFontOfSize(56 / k);
    a.foregroundColor = i == large ? colors.text : ui::UIColor::whiteColor();
    texts.emplace_back(shown[i], a);
    height += texts.back().boundingRectWithSize({0, 0}).size.height;
  }
  // Inside the ring: its hole is 0.47 of the side across, centred at 0.42 of the height.
  const double inner = side * 0.47;
  double y = roundToScale(side * 0.42 - height / 2, k);
  for (const auto& t : texts) {
    const ui::CGSize size = t.boundingRectWithSize({0, 0}).size;
    ui::TextLayoutParams p;
    p.text = t;
    // A line wider than the hole is held to the hole's width, 188 at side 400, and centred by that
    // width.
    p.width = std::min(size.width, inner) + 1;
    ui::drawText(cr, p, {roundToScale((side - std::min(size.width, inner)) / 2, k), y});
    y += size.height;
  }
}

}  // namespace

std::shared_ptr<ui::UIImage> FWGenerateSharingPNGForWorkout(int goalType, double endDate, double screenScale,
                                                           const std::vector<std::string>& lines) {
  const double k = screenScale > 0 ? screenScale : 1;
  const double side = FWSharePictureSizeInPoints(k);
  ui::UIGraphicsBeginImageContextWithOptions({side, side}, true, k);
  cairo_t* cr = ui::UIGraphicsGetCurrentContext()->cairo();
  drawArtwork(cr, FWColorsForGoalType(goalType), side);
  drawWorkoutLines(cr, lines, FWColorsForGoalType(goalType), side, k);
  drawDate(cr, endDate, side, k);
  auto image = ui::UIGraphicsGetImageFromCurrentImageContext();
  ui::UIGraphicsEndImageContext();
  return image;
}

}  // namespace fitness
