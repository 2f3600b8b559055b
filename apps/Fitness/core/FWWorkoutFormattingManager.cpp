/*
 * Turns a workout sample into what a row or detail shows: names, numbers with units, weather text,
 * goal rings and icons. Metadata is read through two small helpers, one for checked numbers and
 * one for plain text. The localized methods pick the user's unit and pass it to the static format
 * methods, which check the range, round and answer with a placeholder when a value cannot be
 * shown. Icons are either drawn here with cairo in point coordinates at three pixels a point, or
 * fetched from the icon cache by bundle identifier.
 */
#include "apps/Fitness/core/FWWorkoutFormattingManager.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "apps/Fitness/core/FWShareImages.h"
#include "apps/Fitness/core/FWWorkoutModel.h"
#include "platform/dispatch/Queue.h"
#include "platform/health/SMHealthService.h"
#include "platform/health/SMWeatherTemperature.h"
#include "platform/ui/DrawnImage.h"

namespace fitness {

using platform::health::SMSample;

namespace {

// Reads a metadata value as a finite number of zero or more. An empty result covers a missing key
// as well as bad text, so callers choose their own default.
std::optional<double> number(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  if (found == w.metadata.end()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(found->second.c_str(), &end);
  // The whole text must be a number: "5.2" passes, while "5.2km" stops at the k and is refused, as
  // are an empty text, "nan", "inf" and "-1".
  if (end == found->second.c_str() || *end || !std::isfinite(v) || v < 0) return std::nullopt;
  return v;
}

// A missing key and a key with an empty value look the same to callers.
std::string meta(const SMSample& w, const char* key) {
  auto found = w.metadata.find(key);
  return found == w.metadata.end() ? std::string() : found->second;
}

// The health app's icon, for when the catalogue has none: a rounded square with a
// heart-red cross.
std::shared_ptr<platform::ui::UIImage> drawHealthAppIcon() {
  const double size = 44;
  const double scale = 3;
  return platform::ui::drawnImage(static_cast<int>(size * scale), static_cast<int>(size * scale), scale, [&](cairo_t* cr) {
    // From here on the drawing is in points; the 44-point icon fills 132 pixels a side.
    cairo_scale(cr, scale, scale);
    platform::ui::roundedRectPath(cr, {0, 0, size, size}, 10);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.96, 0.2, 0.35);
    // The two bars run from 10 to 34 and are 8 wide, centred on 22. Both go into one path and are
    // filled together; cairo's default winding rule keeps their overlap filled.
    cairo_rectangle(cr, size / 2 - 4, 10, 8, size - 20);
    cairo_rectangle(cr, 10, size / 2 - 4, size - 20, 8);
    cairo_fill(cr);
  });
}

// The gym equipment makers with an icon: their colour, and the letters on it.
struct GymVendor {
  const char* brand;
  double r, g, b;
  const char* letters;
};
constexpr GymVendor kGymVendors[] = {
    {"Spinwell", 0.13, 0.45, 0.85, "SW"},
    {"Oarline", 0.05, 0.6, 0.55, "OL"},
    {"Stridemax", 0.85, 0.35, 0.1, "SX"},
};

// The match is exact, including case. The result points into the static table, so nobody frees it,
// and is null for an unknown brand.
const GymVendor* gymVendorNamed(const std::string& brand) {
  for (const auto& v : kGymVendors)
    if (brand == v.brand) return &v;
  return nullptr;
}

std::shared_ptr<platform::ui::UIImage> drawGymVendorIcon(const GymVendor& vendor, double size) {
  const double scale = 3;
  return platform::ui::drawnImage(static_cast<int>(size * scale), static_cast<int>(size * scale), scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    platform::ui::roundedRectPath(cr, {0, 0, size, size}, size * 0.22);
    cairo_set_source_rgb(cr, vendor.r, vendor.g, vendor.b);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, size * 0.4);
    cairo_text_extents_t e;
    // Measured only after the font and its size are set, as the extents depend on both.
    cairo_text_extents(cr, vendor.letters, &e);
    // The bearings are subtracted because the ink does not begin at the text origin. With a size
    // of 40, a height of 12 and a y bearing of -12, the baseline lands at 14 + 12 = 26, so the
    // letters cover 14 to 26, centred on 20.
    cairo_move_to(cr, (size - e.width) / 2 - e.x_bearing, (size - e.height) / 2 - e.y_bearing);
    cairo_show_text(cr, vendor.letters);
  });
}

// The extra alpha multiplies the colour's own, so a half-transparent colour drawn at 0.3 ends up
// at 0.15.
void setColor(cairo_t* cr, const platform::ui::UIColor& c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha * alpha);
}

// The figures of the type glyphs, drawn in a 24-point box with round strokes.
void strokeFigure(cairo_t* cr, FWWorkoutGlyph glyph) {
  // No colour is set in this function: lines and heads take the source colour the caller has
  // chosen.
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_width(cr, 2.4);
  // Draws one open polyline. Stroking also clears the path, so each call starts afresh and limbs
  // that share a joint must repeat its point.
  auto line = [&](std::initializer_list<std::pair<double, double>> points) {
    bool first = true;
    for (const auto& [x, y] : points) {
      if (first) cairo_move_to(cr, x, y);
      else cairo_line_to(cr, x, y);
      first = false;
    }
    cairo_stroke(cr);
  };
  auto head = [&](double x, double y, double r) {
    // Without a new sub-path, cairo would draw a line from any current point to the start of the
    // arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_fill(cr);
  };
  switch (glyph) {
    case FWWorkoutGlyph::Run:
      head(15, 3.5, 2.3);
      line({{9.5, 21.5}, {12, 16}, {10, 12.5}, {13.5, 7.5}, {17, 11.5}, {20, 12}});
      line({{12, 16}, {16.5, 18}, {15.5, 22}});
      line({{13.5, 7.5}, {9, 8.5}, {6.5, 12}});
      break;
    case FWWorkoutGlyph::Walk:
      head(13, 3.5, 2.3);
      line({{12.5, 7.5}, {12, 14}, {9.5, 22}});
      line({{12, 14}, {15, 18}, {15, 22}});
      line({{8.5, 13}, {10, 9}, {12.5, 7.5}, {15, 10.5}, {17, 12.5}});
      break;
    case FWWorkoutGlyph::Cycle:
      // The wheels have a radius of 4.5 around (6, 17) and (18, 17). With half the line width
      // added they reach down to 21.5 + 1.2 = 22.7, still inside the box of 24.
      cairo_new_sub_path(cr);
      cairo_arc(cr, 6, 17, 4.5, 0, 2 * M_PI);
      cairo_stroke(cr);
      cairo_new_sub_path(cr);
      cairo_arc(cr, 18, 17, 4.5, 0, 2 * M_PI);
      cairo_stroke(cr);
      head(15, 3.5, 2.3);
      line({{6, 17}, {10.5, 11}, {13, 14.5}, {18, 17}});
      line({{10.5, 11}, {14, 7.5}, {17.5, 10.5}});
      break;
    case FWWorkoutGlyph::Swim:
      head(17.5, 6, 2.3);
      line({{4, 12}, {9, 8.5}, {13, 11.5}});
      // The second wave is this one moved down by 4.5 at every point, so the two should be changed
      // together.
      line({{2.5, 17}, {6, 15}, {9.5, 17}, {13, 15}, {16.5, 17}, {20, 15}, {22, 16.5}});
      line({{2.5, 21.5}, {6, 19.5}, {9.5, 21.5}, {13, 19.5}, {16.5, 21.5}, {20, 19.5}, {22, 21}});
      break;
    case FWWorkoutGlyph::Other:
      head(12, 3.5, 2.3);
      line({{12, 7.5}, {12, 15}});
      line({{5, 6}, {8.5, 10}, {15.5, 10}, {19, 6}});
      line({{8, 22}, {12, 15}, {16, 22}});
      break;
  }
}

}  // namespace

// Hiking shares the walking figure although activityName keeps its own name. A missing or unlisted
// type gets the general figure.
FWWorkoutGlyph FWWorkoutGlyphForWorkout(const SMSample& w) {
  const std::string type = meta(w, "activityType");
  if (type == "Running") return FWWorkoutGlyph::Run;
  if (type == "Walking" || type == "Hiking") return FWWorkoutGlyph::Walk;
  if (type == "Cycling") return FWWorkoutGlyph::Cycle;
  if (type == "Swimming") return FWWorkoutGlyph::Swim;
  return FWWorkoutGlyph::Other;
}

const char* FWWorkoutGlyphName(FWWorkoutGlyph glyph) {
  switch (glyph) {
    case FWWorkoutGlyph::Run: return "run";
    case FWWorkoutGlyph::Walk: return "walk";
    case FWWorkoutGlyph::Cycle: return "cycle";
    case FWWorkoutGlyph::Swim: return "swim";
    case FWWorkoutGlyph::Other: return "other";
  }
  // Reached only by a value outside the enumerators. With no default in the switch, compilers can
  // still warn when a new glyph is not handled.
  return "other";
}

std::shared_ptr<platform::ui::UIImage> FWStaticWorkoutIconImage(FWWorkoutGlyph glyph, double size) {
  // Made once a glyph and size for the process, as the rows ask for them again and again.
  using Made = std::map<std::pair<int, double>, std::shared_ptr<platform::ui::UIImage>>;
  // Never freed, so the images stay usable until the process ends. The map has no lock, so calls
  // must not overlap on different threads.
  static Made* made = new Made();
  // Inserts a null image for a new key, and the drawing below fills it through the reference. If
  // drawing gives null, the next call tries again.
  auto& image = (*made)[{static_cast<int>(glyph), size}];
  if (image) return image;
  const double scale = 3;
  // Rounded up so that a fractional size is not cut off: 22.5 points make 67.5 and so 68 pixels.
  const int pixels = static_cast<int>(std::ceil(size * scale));
  image = platform::ui::drawnImage(
      pixels, pixels, scale,
      [&](cairo_t* cr) {
        // Maps the 24-unit box onto the image: at 48 points a unit is 3 * 48 / 24 = 6 pixels, and
        // 24 of them make the full 144.
        cairo_scale(cr, scale * size / 24, scale * size / 24);
        // The white only supplies coverage, since a template image is shown in the tint of the
        // view.
        cairo_set_source_rgb(cr, 1, 1, 1);
        strokeFigure(cr, glyph);
      },
      CAIRO_FORMAT_ARGB32, platform::ui::UIImageRenderingMode::AlwaysTemplate);
  return image;
}

// Without a readable goal type this asks for the colours of type 0, the same default the ring
// uses.
platform::ui::UIColor FWGoalTextColorForWorkout(const SMSample& w) {
  return FWColorsForGoalType(static_cast<int>(number(w, "goalType").value_or(0))).text;
}

std::shared_ptr<platform::ui::UIImage> FWWorkoutFormattingManager::ringImageForWorkout(const SMSample& w,
                                                                                      const std::string& contextName) const {
  const FWWorkoutDisplayContext& context = FWWorkoutDisplayContext::displayContextWithName(contextName);
  const int goalType = static_cast<int>(number(w, "goalType").value_or(0));
  // Types 1 to 3 have a goal to fill. All other values, including the 0 used for a missing type,
  // are drawn as a full ring.
  const bool openGoal = goalType < 1 || goalType > 3;
  // An open goal was done once it was done at all; a goal ring fills as far as the goal was met.
  const double completion = openGoal ? 1 : std::clamp(number(w, "goalCompletion").value_or(0), 0.0, 1.0);
  const FWGoalColors& colors = FWColorsForGoalType(goalType);
  const double size = context.ringDiameter, thickness = context.ringThickness, scale = 3;
  return platform::ui::drawnImage(static_cast<int>(size * scale), static_cast<int>(size * scale), scale, [&](cairo_t* cr) {
    cairo_scale(cr, scale, scale);
    // The stroke is centred on its path, so the radius is reduced by half the thickness. For 22
    // and 3.5 it is 9.25, and adding 1.75 puts the outer edge at 11, exactly the image's border.
    const double r = (size - thickness) / 2;
    cairo_set_line_width(cr, thickness);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_new_sub_path(cr);
    cairo_arc(cr, size / 2, size / 2, r, 0, 2 * M_PI);
    // The faint full track goes down first, so that the progress arc covers it.
    setColor(cr, colors.dark, 0.3);
    cairo_stroke(cr);
    // Leaves the track alone; an arc of no length with round caps could still show as a dot.
    if (completion <= 0) return;
    cairo_new_sub_path(cr);
    // A partial arc starts at the top and runs clockwise, as cairo's y axis points down. At 0.25
    // it goes from -90 to 0 degrees, which is the upper right quarter.
    if (completion >= 1) cairo_arc(cr, size / 2, size / 2, r, 0, 2 * M_PI);
    else cairo_arc(cr, size / 2, size / 2, r, -M_PI / 2, -M_PI / 2 + completion * 2 * M_PI);
    setColor(cr, colors.light);
    cairo_stroke(cr);
  });
}

// Only an "indoor" value of "1" counts as indoors, so a workout without the key is named as an
// outdoor one.
std::string FWWorkoutFormattingManager::activityName(const SMSample& w) const {
  const std::string type = meta(w, "activityType");
  const bool indoor = meta(w, "indoor") == "1";
  if (type == "Running") return indoor ? "Indoor Run" : "Outdoor Run";
  if (type == "Walking") return indoor ? "Indoor Walk" : "Outdoor Walk";
  if (type == "Cycling") return indoor ? "Indoor Cycle" : "Outdoor Cycle";
  if (type == "Swimming") return indoor ? "Pool Swim" : "Open Water Swim";
  return type.empty() ? "Other" : type;
}

// With no goal text, an outdoor run reads "Open Goal Outdoor Run".
std::string FWWorkoutFormattingManager::dayViewDescription(const SMSample& w) const {
  const std::string goal = meta(w, "goal");
  return (goal.empty() ? std::string("Open Goal") : goal) + " " + activityName(w);
}

std::string FWWorkoutFormattingManager::durationText(const SMSample& w) const {
  // Rounded to whole seconds before it is split, so 59.6 becomes 60 and reads "1:00", never
  // "0:60". A length of 3725 reads "1:02:05". A negative or non-finite value shows as "0:00",
  // where formatDuration would give the placeholder.
  const long total = std::isfinite(w.value) && w.value > 0 ? std::lround(w.value) : 0;
  char out[32];
  if (total >= 3600) std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(out, sizeof out, "%ld:%02ld", total / 60, total % 60);
  return out;
}

// Empty when the workout has no readable energy, which lets the caller leave the text out instead
// of showing a placeholder.
std::optional<std::string> FWWorkoutFormattingManager::energyText(const SMSample& w) const {
  auto kcal = number(w, "energy");
  if (!kcal) return std::nullopt;
  return localizedEnergy(*kcal);
}

std::optional<std::string> FWWorkoutFormattingManager::distanceText(const SMSample& w) const {
  auto km = number(w, "distance");
  if (!km) return std::nullopt;
  // The metadata holds kilometres, while the formatting methods all take metres.
  return localizedDistance(*km * 1000, w);
}

// Made on first need, even from const methods, and then kept, so every text of this manager goes
// by the same unit source.
FIUIUnitManager& FWWorkoutFormattingManager::unitManager() const {
  if (!units_) units_ = std::make_shared<FIUIUnitManager>();
  return *units_;
}

std::string FWWorkoutFormattingManager::distanceUnitForWorkout(const SMSample& w) const {
  return unitManager().userDistanceUnitForDistanceType(FWDistanceTypeForWorkout(w));
}

std::string FWWorkoutFormattingManager::localizedDistance(double meters, const SMSample& w) const {
  return formatDistanceInUnit(meters, distanceUnitForWorkout(w));
}

std::string FWWorkoutFormattingManager::localizedEnergy(std::optional<double> kcal) const {
  return formatEnergyInUnit(kcal, unitManager().userActiveEnergyUnit());
}

std::string FWWorkoutFormattingManager::localizedPace(double seconds, double meters, const SMSample& w) const {
  const std::string unit = distanceUnitForWorkout(w);
  // Short units are paced per 100 of them, longer ones per single unit.
  return formatPaceInUnit(seconds, meters, unit, FIUIIsShortDistanceUnit(unit) ? 100 : 1);
}

std::string FWWorkoutFormattingManager::energyUnitLabel() const {
  // Must agree with the labels formatEnergyInUnit appends, or a separate label and a full text
  // would differ.
  return unitManager().userActiveEnergyUnit() == "kJ" ? "KJ" : "KCAL";
}

std::string FWWorkoutFormattingManager::formatDuration(double seconds) {
  // The upper limit also keeps the rounded value well inside a long and the text inside its
  // buffer.
  if (!std::isfinite(seconds) || seconds < 0 || seconds > 1e9) return kPlaceholder;
  const long total = std::lround(seconds);
  char out[40];
  if (total >= 3600) std::snprintf(out, sizeof out, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else std::snprintf(out, sizeof out, "%ld:%02ld", total / 60, total % 60);
  return out;
}

std::string FWWorkoutFormattingManager::formatDistance(double meters, bool swim) {
  return formatDistanceInUnit(meters, swim ? "m" : "km");
}

std::string FWWorkoutFormattingManager::formatDistanceInUnit(double meters, const std::string& unit) {
  const double per = FIUIMetersPerDistanceUnit(unit);
  // The unit's length is tested along with the distance because it is the divisor below.
  if (!std::isfinite(meters) || meters < 0 || meters > 1e9 || per <= 0) return kPlaceholder;
  char out[48];
  const std::string label = FIUIShortUnitString(unit);
  if (FIUIIsShortDistanceUnit(unit)) {
    const long n = std::lround(meters / per);
    if (n >= 1000) std::snprintf(out, sizeof out, "%ld,%03ld %s", n / 1000, n % 1000, label.c_str());
    else std::snprintf(out, sizeof out, "%ld %s", n, label.c_str());
  } else {
    std::snprintf(out, sizeof out, "%.2f %s", meters / per, label.c_str());
  }
  return out;
}

// Only 1000 is taken as a pace per kilometre; other lengths are written as a number of metres,
// such as 100 for a pool.
std::string FWWorkoutFormattingManager::formatPace(double seconds, double meters, double per) {
  return per == 1000 ? formatPaceInUnit(seconds, meters, "km", 1) : formatPaceInUnit(seconds, meters, "m", per);
}

std::string FWWorkoutFormattingManager::formatPaceInUnit(double seconds, double meters, const std::string& unit, double perUnits) {
  const double unitMeters = FIUIMetersPerDistanceUnit(unit);
  if (!std::isfinite(seconds) || !std::isfinite(meters) || !std::isfinite(perUnits) || seconds <= 0 || meters <= 0 ||
      perUnits <= 0 || unitMeters <= 0)
    return kPlaceholder;
  // Time for the chosen length at the average speed. 1500 seconds over 5000 metres, per kilometre,
  // is 1500 * 1000 / 5000 = 300, shown as 5'00". 600 seconds over 500 metres, per 100 metres, is
  // 120, shown as 2'00".
  const double pace = seconds * perUnits * unitMeters / meters;
  // Tested again after the division, as a tiny distance can make the pace huge or infinite from
  // finite inputs. The limit is 100 hours.
  if (!std::isfinite(pace) || pace > 360000) return kPlaceholder;
  const long total = std::lround(pace);
  const std::string label = FIUIShortUnitString(unit);
  char out[48];
  if (perUnits == 1) std::snprintf(out, sizeof out, "%ld'%02ld\"/%s", total / 60, total % 60, label.c_str());
  else std::snprintf(out, sizeof out, "%ld'%02ld\"/%ld%s", total / 60, total % 60, std::lround(perUnits), label.c_str());
  return out;
}

std::string FWWorkoutFormattingManager::formatHeartRate(std::optional<double> bpm) {
  // The placeholder keeps its unit, so a missing value still reads as a heart rate. Zero counts as
  // missing; 400 is the last value shown.
  if (!bpm || !std::isfinite(*bpm) || *bpm <= 0 || *bpm > 400) return std::string(kPlaceholder) + " BPM";
  return std::to_string(std::lround(*bpm)) + " BPM";
}

std::string FWWorkoutFormattingManager::formatEnergy(std::optional<double> kcal) { return formatEnergyInUnit(kcal, "kcal"); }

std::string FWWorkoutFormattingManager::formatEnergyInUnit(std::optional<double> kcal, const std::string& unit) {
  const bool kj = unit == "kJ";
  const char* label = kj ? " KJ" : " KCAL";
  if (!kcal || !std::isfinite(*kcal) || *kcal < 0 || *kcal > 1e7) return std::string(kPlaceholder) + label;
  // The input is in kilocalories whatever the unit shown, so 100 becomes 418.4 and reads "418 KJ".
  // A unit other than exactly "kJ" is shown as kilocalories.
  return std::to_string(std::lround(kj ? *kcal * 4.184 : *kcal)) + label;
}

std::string FWWorkoutFormattingManager::weatherText(const SMSample& w) const {
  std::string out;
  auto temperature = w.metadata.find("weatherTemperature");
  if (temperature != w.metadata.end()) {
    char* end = nullptr;
    // Parsed here and not with number(), which refuses negative values and would lose every
    // temperature below zero. The range test is on Celsius, before the conversion to the unit
    // shown.
    const double t = std::strtod(temperature->second.c_str(), &end);
    if (end != temperature->second.c_str() && !*end && std::isfinite(t) && t > -100 && t < 100)
    {
      const auto unit = platform::health::SMWeatherTemperatureUnit();
      out = std::to_string(std::lround(platform::health::SMTemperatureFromCelsius(t, unit))) + platform::health::SMTemperatureUnitSymbol(unit);
    }
  }
  // The comma is added only when a temperature was written, so humidity alone reads "humidity
  // 60%". With neither value the text is empty.
  if (auto humidity = number(w, "weatherHumidity"); humidity && *humidity <= 100)
    out += (out.empty() ? "" : ", ") + std::string("humidity ") + std::to_string(std::lround(*humidity)) + "%";
  return out;
}

std::string FWWorkoutFormattingManager::iconSourceForWorkout(const SMSample& w) const {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  const bool firstParty = w.source.rfind("com.orvek.", 0) == 0;
  const bool onWrist = w.device.find("Wrist") != std::string::npos || meta(w, "recordedOn") == "wrist";
  // Being on the wrist matters here only for first-party sources. Another app keeps its own
  // identifier, and fetchIconImageForWorkout looks at the wrist again to choose the kind of icon.
  if (firstParty) return onWrist ? "ring" : "com.orvek.Viduva";
  return w.source.empty() ? "com.orvek.Viduva" : w.source;
}

bool FWWorkoutFormattingManager::isConnectedGymWorkout(const SMSample& w) {
  return w.device == platform::health::kSMConnectedGymDeviceIdentifier;
}

// True in just the cases where fetchIconImageForWorkout draws a maker's icon; an unknown brand
// gets the ring there.
bool FWWorkoutFormattingManager::hasConnectedGymVendorIconForWorkout(const SMSample& w) const {
  return isConnectedGymWorkout(w) && gymVendorNamed(meta(w, "brandName")) != nullptr;
}

void FWWorkoutFormattingManager::fetchIconImageForWorkout(
    const SMSample& w, std::function<void(std::shared_ptr<platform::ui::UIImage>)> completion,
    const std::string& contextName) const {
  if (!completion) return;
  const FWWorkoutDisplayContext& context = FWWorkoutDisplayContext::displayContextWithName(contextName);
  // Gym equipment's workout: its maker's icon, else the workout's ring.
  if (isConnectedGymWorkout(w)) {
    const GymVendor* vendor = gymVendorNamed(meta(w, "brandName"));
    auto image = vendor ? drawGymVendorIcon(*vendor, 40) : ringImageForWorkout(w, contextName);
    // The image is ready by now, drawn on the caller's thread, but is handed over later on the
    // main queue, so the completion never runs inside this call.
    platform::dispatch::Queue::main()->async([completion = std::move(completion), image] { completion(image); });
    return;
  }
  const std::string source = iconSourceForWorkout(w);
  if (source == "ring") {
    platform::dispatch::Queue::main()->async([completion = std::move(completion), image = ringImageForWorkout(w, contextName)] { completion(image); });
    return;
  }
  // Also true for a workout with no source, as iconSourceForWorkout gives it the health app's
  // identifier.
  const bool firstParty = source == "com.orvek.Viduva";
  const bool onWrist = w.device.find("Wrist") != std::string::npos || meta(w, "recordedOn") == "wrist";
  // Does not capture the manager. The error is not passed on: for another app a failed fetch shows
  // only as a null image, which the completion must accept.
  auto done = [completion = std::move(completion), firstParty](FWIconImage image, std::optional<platform::Error>) {
    // The health app's own icon is drawn here when the catalogue has none for it.
    completion(image || !firstParty ? image : drawHealthAppIcon());
  };
  if (!firstParty && onWrist) {
    FWWatchIconParameters p;
    p.bundleID = source;
    // Already in pixels, as the context multiplied it by the screen scale, so it must not be
    // scaled again.
    p.preferredAppStoreIconWidth = context.appIconWidth;
    p.iconVariant2x = 50;
    p.iconVariant3x = 50;
    iconCache().fetchWatchIconWithParameters(p, std::move(done));
    return;
  }
  FWPhoneIconParameters p;
  p.bundleID = source;
  p.preferredAppStoreIconWidth = context.appIconWidth;
  p.appIconFormat = 2;
  iconCache().fetchPhoneIconWithParameters(p, std::move(done));
}

}  // namespace fitness
